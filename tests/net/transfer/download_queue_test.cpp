// The controls of a download: stop, resume and erase take effect in one order with the
// download thread's own end of a file, and the file ends as the last of them says; a
// refused resume changes nothing; erasing a peer's conversation ends what it offered and
// has not arrived, partial files and all.
#include "core_lib/net/transfer/download_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/ui_event_channel.h"
#include "tests/net/transfer/download_fixture.h"
#include "tests/support/test_files.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Holds the download thread as it tells a file's progress, once.
struct progress_gate {
    std::atomic<bool> held{false};
    std::atomic<bool> go{false};
    bool passed = false;  // the download thread's own
};

class DownloadQueue : public testing::download_fixture {
protected:
    void TearDown() override {
        if (gate) gate->go = true;
        download_fixture::TearDown();
    }

    // The download thread is held at the first progress of `id` told while `when` holds
    // (the event is recorded first), until let_go.
    void hold_at_progress(const std::string& id, const std::function<bool()>& when) {
        gate = std::make_shared<progress_gate>();
        set_ui_sink([record = store.ui().sink(), held = gate, id, when](const std::string& text) {
            record(text);
            const Json event = parse(text);
            if (held->passed || event["action"].string_value() != "update_bytes_transferred" ||
                event["file_id"].string_value() != id || !when())
                return;
            held->passed = true;
            held->held = true;
            wait_until([&] { return held->go.load(); });
        });
    }
    bool held() {
        return wait_until([&] { return gate->held.load(); });
    }
    void let_go() { gate->go = true; }

    std::shared_ptr<progress_gate> gate;
};

// How a resume meets a stop of the running file.
enum class meeting {
    before_the_take,   // both given before the download thread looks
    inside_the_stop,   // the resume lands between the stop's store change and its slot's
    while_it_ends,     // the thread took the stop and is ending the file
    after_it_is_told,  // the stop's end was told
    stop_last,         // the resume first, then the stop
};

struct order_case {
    const char* what;
    meeting when;
    const char* ends;     // the file's last status
    std::size_t fetches;  // requests for it
    bool told_stopped;    // "download_error" "stopped_by_user"
};

void PrintTo(const order_case& c, std::ostream* os) { *os << c.what; }

class DownloadOrder : public DownloadQueue, public ::testing::WithParamInterface<order_case> {};

// Whichever way a stop and a resume of the running file meet, the file ends as the one
// given last says: a resume leaves it under way (it arrives whole, from where it was,
// never told as an error), a stop leaves it stopped and told so once.
TEST_P(DownloadOrder, TheFileEndsAsTheLastControlSays) {
    const order_case& c = GetParam();
    const std::string bytes = patterned(400000);
    offer("down-1", "f-run", "run.bin", bytes, way::trickle);
    std::atomic<bool> stop_given{false};
    if (c.when == meeting::while_it_ends) {
        // Held at the progress told as the stopped file settles: the stop stored and its id
        // taken, read in one piece with the controls, not a progress told while the stop
        // was still being given.
        hold_at_progress("f-run", [&] {
            const std::lock_guard<std::mutex> order(download_order());
            return stop_given.load() && !stopped_download_id().contains("down-1") && status("f-run") == "stopped";
        });
    } else {
        hold_at_progress("f-run", [] { return true; });
    }
    start();
    switch (c.when) {
        case meeting::before_the_take:
            ASSERT_TRUE(held());
            stop_download("down-1");
            queue_download("f-run", "down-1");
            let_go();
            break;
        case meeting::inside_the_stop:
            ASSERT_TRUE(held());
            db_set_download_status("down-1", "stopped");
            queue_download("f-run", "down-1");
            stopped_download_id().add("down-1");
            let_go();
            break;
        case meeting::while_it_ends:
            ASSERT_TRUE(wait_until([&] { return read_all(received + partial("f-run")).size() > 0; }));
            stop_given = true;
            stop_download("down-1");
            ASSERT_TRUE(held());
            queue_download("f-run", "down-1");
            let_go();
            break;
        case meeting::after_it_is_told:
            let_go();
            ASSERT_TRUE(wait_until([&] { return read_all(received + partial("f-run")).size() > 0; }));
            stop_download("down-1");
            ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-run").empty(); }));
            queue_download("f-run", "down-1");
            break;
        case meeting::stop_last:
            ASSERT_TRUE(held());
            queue_download("f-run", "down-1");
            stop_download("down-1");
            let_go();
            break;
    }
    ASSERT_TRUE(ends_as("f-run", c.ends));
    if (std::string(c.ends) == "complete") {
        EXPECT_TRUE(read_all(received + "run.bin") == bytes);
        EXPECT_EQ(events("download_completed", "f-run").size(), 1u);
    } else {
        EXPECT_TRUE(read_no_more("f-run"));
        EXPECT_EQ(status("f-run"), c.ends);
    }
    const std::vector<std::string> offsets = requested_offsets("f-run");
    ASSERT_EQ(offsets.size(), c.fetches);
    if (c.fetches > 1) {
        EXPECT_GT(std::stoull(offsets[1]), 0u) << "it went on from its partial file";
    }
    const std::vector<Json> errors = events("download_error", "f-run");
    EXPECT_EQ(errors.size(), c.told_stopped ? 1u : 0u);
    if (!errors.empty()) {
        EXPECT_EQ(errors[0]["error"].string_value(), transfer_error::stopped_by_user);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Meetings, DownloadOrder,
    ::testing::Values(order_case{"resume_before_the_take", meeting::before_the_take, "complete", 1, false},
                      order_case{"resume_inside_the_stop", meeting::inside_the_stop, "complete", 1, false},
                      order_case{"resume_while_it_ends", meeting::while_it_ends, "complete", 2, false},
                      order_case{"resume_after_it_is_told", meeting::after_it_is_told, "complete", 2, true},
                      order_case{"stop_last", meeting::stop_last, "stopped", 1, true}),
    [](const auto& row) { return std::string(row.param.what); });

// A resume that the store refuses is answered as refused and changes nothing: the stop
// given before it still ends the running file, which stays stopped until it is resumed.
TEST_F(DownloadQueue, ARefusedResumeLeavesTheStopStanding) {
    const std::string bytes = patterned(400000);
    offer("down-1", "f-run", "run.bin", bytes, way::trickle);
    hold_at_progress("f-run", [] { return true; });
    start();
    ASSERT_TRUE(held());
    stop_download("down-1");
    store.exec(
        "create trigger refuse_queue before update of status on files_to_receive when new.status = 'queued' "
        "begin select raise(abort, 'database is busy'); end");
    EXPECT_ANY_THROW(queue_download("f-run", "down-1"));
    EXPECT_TRUE(stopped_download_id().contains("down-1")) << "the refused resume took the stop";
    let_go();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-run").empty(); }));
    EXPECT_TRUE(read_no_more("f-run"));
    EXPECT_EQ(status("f-run"), "stopped");
    EXPECT_FALSE(exists("run.bin"));

    store.exec("drop trigger refuse_queue");
    queue_download("f-run", "down-1");
    ASSERT_TRUE(ends_as("f-run", "complete"));
    EXPECT_TRUE(read_all(received + "run.bin") == bytes);
}

// Erasing a peer's conversation while its whole file waits to be placed: the file is not
// placed and nothing of it is told (no "rename error"), and the same offer made again
// under the same ids starts clean and arrives.
TEST_F(DownloadQueue, ErasingWhileAFileWaitsToBePlacedTellsNoErrorAndAnOfferMadeAgainStartsClean) {
    const std::string bytes = patterned(3000);
    offer("down-1", "f-whole", "whole.bin", bytes);
    const std::vector<Json> offered_files = pending_files["down-1"];
    // Held as it tells the file whole, just before the file joins the batch to place.
    hold_at_progress("f-whole", [] { return true; });
    start();
    ASSERT_TRUE(held());
    forget_unfinished_downloads(a_id);
    ASSERT_TRUE(db_store_download(offered_files, "", "down-1", a_id, own));
    let_go();
    ASSERT_TRUE(ends_as("f-whole", "complete"));
    EXPECT_EQ(read_all(received + "whole.bin"), bytes);
    EXPECT_EQ(requested_offsets("f-whole"), (std::vector<std::string>{"0", "0"})) << "not fetched anew";
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(events("download_error", "f-whole").empty());
    EXPECT_TRUE(files->toasts().empty());
    EXPECT_EQ(events("download_completed", "f-whole").size(), 1u);
    EXPECT_FALSE(exists("whole.bin.mesk_backup_3000.bin")) << "the erased fetch was placed too";
}

// Erasing a peer's conversation while two of its whole files wait for their record (the
// store refused it), after the user saved notes of its own in the place of one of them
// (in place: its inode number certainly the same): the file the core placed goes, the
// user's notes stay. The same offer made again meanwhile waits only until the old files
// are settled, and then arrives at once (nothing else wakes the download thread), the
// notes' name taken by a backup name.
TEST_F(DownloadQueue, ErasingWhileFilesWaitForTheirRecordRemovesOnlyWhatWasPlacedAndTheOfferMadeAgainArrives) {
    store.exec(
        "create trigger refuse_record before update of status on files_to_receive when new.status = 'complete' "
        "begin select raise(abort, 'database is busy'); end");
    offer("down-1", "f-notes", "notes.txt", patterned(4000, 1));
    offer("down-1", "f-kept", "kept.bin", patterned(5000, 2));
    const std::vector<Json> offered_files = pending_files["down-1"];
    start();
    ASSERT_TRUE(wait_until([&] {
        return read_all(received + "notes.txt") == patterned(4000, 1) &&
               read_all(received + "kept.bin") == patterned(5000, 2);
    }));
    save_in_place(received + "notes.txt", "the user's own notes");

    forget_unfinished_downloads(a_id);
    ASSERT_TRUE(db_store_download(offered_files, "", "down-1", a_id, own));
    store.exec("drop trigger refuse_record");
    ASSERT_TRUE(ends_as("f-notes", "complete"));
    ASSERT_TRUE(ends_as("f-kept", "complete"));
    EXPECT_EQ(read_all(received + "notes.txt"), "the user's own notes");
    EXPECT_EQ(read_all(received + "notes.txt.mesk_backup_4000.txt"), patterned(4000, 1));
    EXPECT_EQ(read_all(received + "kept.bin"), patterned(5000, 2));
    EXPECT_FALSE(exists("kept.bin.mesk_backup_5000.bin")) << "the erased fetch's file stayed";
    EXPECT_EQ(requested_offsets("f-kept"), (std::vector<std::string>{"0", "0"}));
    ASSERT_TRUE(told("download_completed", 2));
    EXPECT_EQ(events("download_completed", "f-notes").size(), 1u);
    EXPECT_EQ(events("download_completed", "f-kept").size(), 1u);
    EXPECT_TRUE(events("download_error").empty());
}

// The running file stops and its partial file goes once it is settled; the stopped
// one's partial file goes at once; the arrived file, its row and another sender's
// partial file stay; the emptied partial folder goes.
TEST_F(DownloadQueue, ForgettingAPeersDownloadsLeavesNoPartialFile) {
    offer("down-1", "f-done", "done.bin", "done");
    start();
    ASSERT_TRUE(ends_as("f-done", "complete"));
    // Stopped part-way earlier.
    put(partial("f-stopped"), patterned(1000));
    ASSERT_TRUE(
        db_store_download({Json::object{{"id", "f-stopped"}, {"filename", "stopped.bin"}, {"filesize", "4000"}}}, "",
                          "down-2", a_id, own));
    db_set_download_status("down-2", "stopped");
    offer("down-3", "f-running", "running.bin", patterned(800000), way::trickle);
    start();
    ASSERT_TRUE(wait_until([&] { return read_all(received + partial("f-running")).size() > 0; }));

    forget_unfinished_downloads(a_id);
    EXPECT_FALSE(exists(partial("f-stopped")));
    ASSERT_TRUE(wait_until([&] { return !exists(partial("f-running")); })) << "the running file's partial file stays";
    EXPECT_TRUE(wait_until([&] { return !exists(".mesk_partial"); })) << "the emptied partial folder stays";
    EXPECT_EQ(store.rows("select id, status from files_to_receive"),
              (std::vector<std::vector<std::string>>{{"f-done", "complete"}}));
    EXPECT_EQ(read_all(received + "done.bin"), "done");
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(exists("running.bin"));
    EXPECT_TRUE(events("download_completed", "f-running").empty());
}

}  // namespace
}  // namespace vandrel
