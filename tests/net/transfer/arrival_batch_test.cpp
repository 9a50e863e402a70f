// Whole files taking their final names: a file in the way stays and the newcomer takes
// a backup name, folders are kept, a file that cannot take its name stays in its
// partial file, a file placed whole is complete though its record failed, and an older
// unfinished offer of the name loses its partial file.
#include "core_lib/net/transfer/arrival_batch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <optional>

#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/store/received_files.h"

#include "core_lib/net/transfer/placed_identity.h"
#include "core_lib/net/transfer/received_paths.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "tests/net/transfer/download_fixture.h"
#include "tests/support/test_files.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class ArrivalBatch : public testing::download_fixture {};

TEST_F(ArrivalBatch, AFileInTheWayStaysAndTheNewOneIsFetchedUnderABackupName) {
    put("photo.jpg", std::string(2000, 'o'));
    put("same.bin", "SAME");  // the same name and size as the one offered, other bytes
    offer("down-1", "f-photo", "photo.jpg", patterned(4000));
    offer("down-1", "f-same", "same.bin", "abcd");
    offer("down-1", "f-sub", "trip/one/README.txt", "one");
    offer("down-1", "f-sub2", "trip/two/README.txt", "two");
    start();
    for (const char* id : {"f-photo", "f-same", "f-sub", "f-sub2"}) ASSERT_TRUE(ends_as(id, "complete")) << id;
    EXPECT_EQ(read_all(received + "photo.jpg"), std::string(2000, 'o'));
    EXPECT_EQ(read_all(received + "photo.jpg.mesk_backup_4000.jpg"), patterned(4000));
    EXPECT_EQ(read_all(received + "same.bin"), "SAME");
    EXPECT_EQ(requested_offsets("f-same"), std::vector<std::string>{"0"}) << "fetched, not taken as received";
    EXPECT_EQ(read_all(received + "same.bin.mesk_backup_4.bin"), "abcd");
    EXPECT_EQ(store.text("select fileurl from files_to_receive where id = 'f-same'"),
              "received||same.bin.mesk_backup_4.bin");
    EXPECT_EQ(read_all(received + "trip/one/README.txt"), "one");
    EXPECT_EQ(read_all(received + "trip/two/README.txt"), "two");
    EXPECT_EQ(store.text("select fileurl from files_to_receive where id = 'f-sub2'"), "received|trip/two|README.txt");
    ASSERT_TRUE(told("download_completed", 4));
    EXPECT_EQ(events("download_completed").size(), 4u);
}

TEST_F(ArrivalBatch, AFileThatCannotTakeItsNameStaysInItsPartialFile) {
    // Every name the folder may take is a file.
    put("taken", "a file where a folder should be");
    for (unsigned attempt = 0; attempt + 1 < folder_name_attempts; ++attempt)
        put(backup_file_name("taken", 0, attempt), "");
    offer("down-1", "f-taken", "taken/x.bin", "content");
    start();
    ASSERT_TRUE(ends_as("f-taken", "error"));
    EXPECT_EQ(read_all(received + partial("f-taken")), "content");
    const auto toasts = files->toasts();
    EXPECT_NE(std::find(toasts.begin(), toasts.end(),
                        std::make_pair(std::string(transfer_error::rename_error), std::string("taken/x.bin"))),
              toasts.end());
    // Its interface hears of it as of every other end.
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-taken").empty(); }));
    EXPECT_EQ(events("download_error", "f-taken").at(0)["error"].string_value(), transfer_error::rename_error);
    EXPECT_TRUE(events("download_completed").empty());
}

// The store refuses to record a file's arrival after its bytes took its name: the file is
// complete all the same. It is neither told as an error nor fetched again; its record is
// made once the store takes it, and then it is told arrived once and its sender is told.
TEST_F(ArrivalBatch, AFilePlacedWholeWhoseRecordFailedIsRecordedAgainAndToldOnce) {
    store.exec(
        "create trigger refuse_record before update of status on files_to_receive when new.status = 'complete' "
        "begin select raise(abort, 'database is busy'); end");
    const std::string bytes = patterned(5000);
    offer("down-1", "f-rec", "rec.bin", bytes);
    start();
    ASSERT_TRUE(wait_until([&] { return read_all(received + "rec.bin") == bytes; }));
    std::this_thread::sleep_for(1500ms);  // a record made again, and refused again
    EXPECT_EQ(status("f-rec"), "queued");
    EXPECT_TRUE(events("download_error", "f-rec").empty());
    EXPECT_TRUE(files->toasts().empty());
    EXPECT_TRUE(events("download_completed").empty());
    bool woken = false;
    while (resend_queue().try_dequeue(woken)) {}

    store.exec("drop trigger refuse_record");
    ASSERT_TRUE(ends_as("f-rec", "complete"));
    ASSERT_TRUE(told("download_completed", 1));
    EXPECT_TRUE(resend_queue().try_dequeue(woken)) << "its sender is not told";
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(events("download_completed", "f-rec").size(), 1u);
    EXPECT_EQ(requested_offsets("f-rec"), std::vector<std::string>{"0"});
    EXPECT_EQ(read_all(received + "rec.bin"), bytes);
    EXPECT_TRUE(events("download_error", "f-rec").empty());
}

// When its record is made again, a file placed whole is looked at again: moved away,
// deleted with the user's own file saved under its name, or rewritten in place with the
// user's bytes (its inode number certainly the same), it is not what arrived: nothing is
// recorded or told of it there, the user's file stays, and the file is fetched again
// and lands beside it.
TEST_F(ArrivalBatch, ARecordMadeAgainTakesOnlyTheFileStillAsPlacedAndFetchesAnyOtherAgain) {
    enum class change { moved_away, deleted_and_saved, saved_in_place };
    struct change_case {
        const char* what;
        const char* name;
        change how;
    };
    const change_case cases[] = {
        {"moved away", "moved.bin", change::moved_away},
        {"deleted, and the user's own saved under its name", "deleted.bin", change::deleted_and_saved},
        {"the user's own bytes of its size saved in place", "rewritten.bin", change::saved_in_place},
    };
    store.exec(
        "create trigger refuse_record before update of status on files_to_receive when new.status = 'complete' "
        "begin select raise(abort, 'database is busy'); end");
    std::map<std::string, std::string> users;  // name -> what the user saved there
    for (std::size_t i = 0; i < std::size(cases); ++i)
        offer("down-1", "f-" + std::to_string(i), cases[i].name, patterned(6000, static_cast<char>(i)));
    start();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string path = received + cases[i].name;
        ASSERT_TRUE(wait_until([&] { return read_all(path) == patterned(6000, static_cast<char>(i)); }))
            << cases[i].what;
        switch (cases[i].how) {
            case change::moved_away:
                ASSERT_EQ(::rename(path.c_str(), (received + "kept elsewhere.bin").c_str()), 0);
                break;
            case change::deleted_and_saved:
                ASSERT_EQ(::unlink(path.c_str()), 0);
                put(cases[i].name, users[cases[i].name] = "nineteen bytes mine");
                break;
            case change::saved_in_place:
                save_in_place(path, users[cases[i].name] = patterned(6000, 'u'));
                break;
        }
    }
    store.exec("drop trigger refuse_record");

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = "f-" + std::to_string(i);
        const std::string name = cases[i].name;
        ASSERT_TRUE(ends_as(id, "complete")) << cases[i].what;
        EXPECT_EQ(requested_offsets(id), (std::vector<std::string>{"0", "0"})) << cases[i].what;
        const bool in_the_way = users.count(name) > 0;
        const std::string landed = in_the_way ? name + ".mesk_backup_6000.bin" : name;
        EXPECT_EQ(store.text("select fileurl from files_to_receive where id = '" + id + "'"), "received||" + landed)
            << cases[i].what;
        EXPECT_EQ(read_all(received + landed), patterned(6000, static_cast<char>(i))) << cases[i].what;
        if (in_the_way) {
            EXPECT_EQ(read_all(received + name), users[name]) << cases[i].what;
        }
        ASSERT_TRUE(wait_until([&] { return !events("download_completed", id).empty(); })) << cases[i].what;
        EXPECT_EQ(events("download_completed", id).size(), 1u) << cases[i].what;
        EXPECT_EQ(events("download_completed", id).at(0)["filepath"].string_value(), landed) << cases[i].what;
    }
    EXPECT_EQ(read_all(received + "kept elsewhere.bin"), patterned(6000, 0));
    EXPECT_TRUE(events("download_error").empty());
}

// A start takes up the files that stand whole where their placing was recorded but
// never arrived in the store (a kill or a refused record before it), whatever their
// status (the first here stopped): the very file placed arrives as it is, with nothing
// fetched. A file the user saved in its place since (in place: its inode number
// certainly the same) stays the user's, and so does a file whose record proves nothing
// (an older version's device and inode alone): each offered file is fetched again and
// lands beside it.
TEST_F(ArrivalBatch, AtTheStartOnlyTheFilePlacedArrivesAsItIsAndWhatTheUserSavedStays) {
    const std::string bytes = patterned(3000);
    for (const char* id : {"f-placed", "f-mine", "f-older"}) {
        const std::string name = std::string(id).substr(2) + ".bin";
        offer(id == std::string("f-placed") ? "down-1" : "down-2", id, name, bytes);
    }
    for (const auto& [download, list] : pending_files) ASSERT_TRUE(db_store_download(list, "", download, a_id, own));
    pending_files.clear();
    db_set_download_status("down-1", "stopped");
    for (const char* id : {"f-placed", "f-mine", "f-older"}) {
        const std::string name = std::string(id).substr(2) + ".bin";
        put(name, bytes);
        std::optional<placed_identity> identity = identity_in(open_folder_at(received).fd(), name);
        ASSERT_TRUE(identity);
        std::string text = identity_text(*identity);
        if (id == std::string("f-older"))
            text = std::to_string(identity->device) + ":" + std::to_string(identity->inode);
        db_set_files_placing(
            {{id, id == std::string("f-placed") ? "down-1" : "down-2", "", "received||" + name, text}});
    }
    save_in_place(received + "mine.bin", patterned(3000, 'u'));
    start();

    ASSERT_TRUE(ends_as("f-placed", "complete"));
    ASSERT_TRUE(told("download_completed", 1));
    EXPECT_EQ(events("download_completed", "f-placed").at(0)["filepath"].string_value(), "placed.bin");
    EXPECT_TRUE(requested_offsets("f-placed").empty());
    EXPECT_EQ(read_all(received + "placed.bin"), bytes);
    for (const char* id : {"f-mine", "f-older"}) {
        const std::string name = std::string(id).substr(2) + ".bin";
        ASSERT_TRUE(ends_as(id, "complete")) << id;
        EXPECT_EQ(requested_offsets(id), std::vector<std::string>{"0"}) << id;
        EXPECT_EQ(read_all(received + name + ".mesk_backup_3000.bin"), bytes) << id;
    }
    EXPECT_EQ(read_all(received + "mine.bin"), patterned(3000, 'u'));
    EXPECT_EQ(read_all(received + "older.bin"), bytes);
}

// What a file is under its name reaches the store though its own record of it was
// refused (the store busy): with the record of its arrival, taken at once or made again.
TEST_F(ArrivalBatch, WhatAFileIsUnderItsNameReachesTheStoreThoughItsOwnRecordFailed) {
    store.exec(
        "create trigger refuse_named before update of placed_inode on files_to_receive when (new.placed_inode like "
        "'%:1:%' or new.placed_inode like '%:1') and new.status not in ('complete', 'complete_sent') begin select "
        "raise(abort, 'database is busy'); end");
    store.exec(
        "create trigger refuse_record before update of status on files_to_receive when new.status = 'complete' and "
        "new.id = 'f-again' begin select raise(abort, 'database is busy'); end");
    offer("down-1", "f-once", "once.bin", patterned(4000));
    start();
    ASSERT_TRUE(ends_as("f-once", "complete"));
    offer("down-2", "f-again", "again.bin", patterned(5000));
    start();
    ASSERT_TRUE(wait_until([&] { return read_all(received + "again.bin") == patterned(5000); }));
    std::this_thread::sleep_for(1500ms);  // its record made again, and refused again
    store.exec("drop trigger refuse_record");
    ASSERT_TRUE(ends_as("f-again", "complete"));
    for (const char* name : {"once", "again"}) {
        const std::string id = std::string("f-") + name;
        const std::optional<placed_identity> stored =
            identity_from_text(store.text("select placed_inode from files_to_receive where id = '" + id + "'"));
        ASSERT_TRUE(stored) << name;
        EXPECT_TRUE(stored->named) << name << ": only what it was before its rename is kept";
        const std::optional<placed_identity> found =
            identity_in(open_folder_at(received).fd(), std::string(name) + ".bin");
        ASSERT_TRUE(found) << name;
        EXPECT_TRUE(is_placed_file(*stored, *found)) << name;
    }
}

// A kill between the rename and the record of what the file is under its name: the next
// start finds a placing measured before the rename only. The file as placed arrives as
// it is; the user's bytes of its size saved in its place a minute after its rename, its
// times put back as a copy that keeps them does, stay the user's, and the offered file
// is fetched again and lands beside them.
TEST_F(ArrivalBatch, AfterAKillARecordBeforeTheRenameTakesOnlyAFileChangedNoLaterThanTheRename) {
    struct kill_case {
        const char* what;
        const char* id;
        std::int64_t rewritten_after_ns;  // 0: left as placed
    };
    const kill_case cases[] = {
        {"left as placed", "f-left", 0},
        {"saved in place a minute later, its times put back", "f-saved", 60'000'000'000},
    };
    const std::string bytes = patterned(3000);
    for (const kill_case& c : cases) offer("down-1", c.id, std::string(c.id).substr(2) + ".bin", bytes);
    ASSERT_TRUE(db_store_download(pending_files["down-1"], "", "down-1", a_id, own));
    pending_files.clear();
    for (const kill_case& c : cases) {
        const std::string name = std::string(c.id).substr(2) + ".bin";
        // The steps up to the rename: whole under a name of its own, measured, its name
        // recorded, renamed; then the kill.
        put(name + ".incoming", bytes);
        const folder_handle folder = open_folder_at(received);
        std::optional<placed_identity> before = identity_in(folder.fd(), name + ".incoming");
        ASSERT_TRUE(before) << c.what;
        before->named = false;
        ASSERT_EQ(::rename((received + name + ".incoming").c_str(), (received + name).c_str()), 0) << c.what;
        if (c.rewritten_after_ns != 0) {
            struct stat placed {};
            ASSERT_EQ(::stat((received + name).c_str(), &placed), 0);
            save_in_place(received + name, patterned(3000, 'u'));
            const struct timespec times[2] = {placed.st_atim, placed.st_mtim};
            ASSERT_EQ(::utimensat(AT_FDCWD, (received + name).c_str(), times, 0), 0);
            // The rename a minute before the user's save.
            before->changed_ns -= c.rewritten_after_ns;
            before->measured_ns -= c.rewritten_after_ns;
        }
        ASSERT_EQ(db_set_files_placing({{c.id, "down-1", "", "received||" + name, identity_text(*before)}}),
                  std::vector<bool>{true});
    }
    start();

    ASSERT_TRUE(ends_as("f-left", "complete"));
    EXPECT_TRUE(requested_offsets("f-left").empty());
    EXPECT_EQ(read_all(received + "left.bin"), bytes);
    ASSERT_TRUE(ends_as("f-saved", "complete"));
    EXPECT_EQ(requested_offsets("f-saved"), std::vector<std::string>{"0"});
    EXPECT_EQ(read_all(received + "saved.bin"), patterned(3000, 'u'));
    EXPECT_EQ(read_all(received + "saved.bin.mesk_backup_3000.bin"), bytes);
    EXPECT_EQ(store.text("select fileurl from files_to_receive where id = 'f-saved'"),
              "received||saved.bin.mesk_backup_3000.bin");
}

// However many rows a start cannot take (here 300 files placed and moved away since,
// their ids before the whole one's), each is settled (its placing cleared, its bytes
// gone back to 0, its stop kept) and the whole file behind them arrives.
TEST_F(ArrivalBatch, AStartSettlesEveryPlacedRowItCannotTakeAndTheWholeFileBehindThemArrives) {
    const std::string bytes = patterned(2000);
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(1000 + i);
        offer("down-1", "f-moved-" + n, "moved-" + n + ".bin", bytes);
    }
    offer("down-1", "f-whole", "whole.bin", bytes);
    ASSERT_TRUE(db_store_download(pending_files["down-1"], "", "down-1", a_id, own));
    pending_files.clear();
    db_set_download_status("down-1", "stopped");
    store.exec("update files_to_receive set bytes_transferred = 2000");
    put("whole.bin", bytes);
    const std::optional<placed_identity> whole = identity_in(open_folder_at(received).fd(), "whole.bin");
    ASSERT_TRUE(whole);
    std::vector<file_placing> placings;
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(1000 + i);
        placed_identity moved = *whole;
        moved.inode += 1 + i;
        placings.push_back({"f-moved-" + n, "down-1", "", "received||moved-" + n + ".bin", identity_text(moved)});
    }
    placings.push_back({"f-whole", "down-1", "", "received||whole.bin", identity_text(*whole)});
    db_set_files_placing(placings);
    start();

    ASSERT_TRUE(ends_as("f-whole", "complete"));
    ASSERT_TRUE(wait_until([&] {
        return store.rows(
                   "select distinct status, placed_inode, bytes_transferred from files_to_receive where id <> "
                   "'f-whole'") == std::vector<std::vector<std::string>>{{"stopped", "", "0"}};
    }));
    EXPECT_EQ(read_all(received + "whole.bin"), bytes);
    EXPECT_EQ(a->count(download_path), 0u);
}

// An edited file sent again is a new offer of the same name: once it arrived, the older
// offer that stopped part-way loses its partial file (and its bytes in the store); the
// new one lands beside the file the older one's name would have taken.
TEST_F(ArrivalBatch, ANewerOfferOfTheSameNameThatArrivedTakesTheOlderOnesPartialFile) {
    offer("down-1", "f-old", "notes.txt", patterned(300000), way::drip);
    start();
    ASSERT_TRUE(wait_until([&] { return read_all(received + partial("f-old")).size() > 0; }));
    stop_download("down-1");
    ASSERT_TRUE(ends_as("f-old", "stopped"));
    ASSERT_TRUE(exists(partial("f-old")));
    put("elsewhere/keep.txt", "another sender's");

    offer("down-2", "f-new", "notes.txt", "edited");
    start();
    ASSERT_TRUE(ends_as("f-new", "complete"));
    EXPECT_EQ(read_all(received + "notes.txt"), "edited");
    ASSERT_TRUE(wait_until([&] { return !exists(partial("f-old")); })) << "the older partial file stays";
    EXPECT_TRUE(wait_until([&] { return !exists(".mesk_partial"); })) << "the emptied partial folder stays";
    EXPECT_EQ(store.text("select bytes_transferred from files_to_receive where id = 'f-old'"), "0");
    EXPECT_EQ(read_all(received + "elsewhere/keep.txt"), "another sender's");
}

}  // namespace
}  // namespace vandrel
