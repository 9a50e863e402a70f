// Which files run: where each resumes, time-outs and stops, senders side by side and
// each sender's files in turn, senders at one address as one, senders out of the
// directory, a slow sender yielding to one that waits, the queue read while it changes,
// and the room on the disk.
#include "core_lib/net/transfer/download_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/service_flags.h"
#include "tests/net/transfer/download_fixture.h"
#include "tests/support/test_mounts.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class DownloadScheduler : public testing::download_fixture {
protected:
    DownloadScheduler() = default;
    explicit DownloadScheduler(const net_config& config) : download_fixture(config) {}

    // Another sender, at an address of its own with a server there, or at one that
    // another sender's server answers for.
    void add_sender(const std::string& id, const std::string& address) {
        if (address != a_address && address != z_address) {
            auto peer = std::make_unique<testing::stub_peer>(address, a->port(), id);
            ASSERT_TRUE(peer->listening()) << address;
            peer->answer_with(download_path, [this](const http_request& request) { return answer(request); });
            extra.push_back(std::move(peer));
        }
        db_upsert_device(id, "stub/os", "Ay", address);
        db_set_device_key(id, certificate_key_sha256(test::test_certificate_path()));
        set_peer_ip(id, address);
    }
    // The offsets asked for the file, of whichever sender.
    std::vector<std::string> offsets_asked(const std::string& id) {
        std::vector<std::string> offsets;
        std::vector<testing::stub_peer*> peers = {a, z};
        for (const auto& peer : extra) peers.push_back(peer.get());
        for (testing::stub_peer* peer : peers) {
            for (const auto& r : peer->received(download_path)) {
                const Json body = parse(r.body);
                if (body["file_id"].string_value() == id) offsets.push_back(body["offset"].string_value());
            }
        }
        return offsets;
    }
    void TearDown() override {
        download_fixture::TearDown();
        extra.clear();
    }

    std::vector<std::unique_ptr<testing::stub_peer>> extra;
};

TEST_F(DownloadScheduler, ResumesOnlyWhatWasBegunForThisFileId) {
    const std::string bytes = patterned(4000);
    const std::string long_name = std::string(176, 'n') + ".bin";
    struct resume_case {
        std::string id;
        std::string name;
        std::string left;  // a file left in the received folder before
        std::string held;  // what it holds
        std::string offset;
    };
    const resume_case cases[] = {
        {"f-part", "part.bin", partial("f-part"), bytes.substr(0, 1000), "1000"},
        {"f-long", long_name, partial("f-long"), bytes.substr(0, 700), "700"},
        {"f-larger", "larger.bin", partial("f-larger"), std::string(5000, 'x'), "0"},
        // Another transfer's partial file, and a received file under the name earlier
        // versions gave a partial file: neither is any part of this one, and both stay.
        {"f-other", "other.bin", partial("f-someone-else"), std::string(1000, 'x'), "0"},
        {"f-named", "named.bin", "named.bin.tmp.bin", std::string(1000, 'x'), "0"},
    };
    for (const auto& c : cases) {
        put(c.left, c.held);
        offer("down-1", c.id, c.name, bytes);
    }
    start();
    for (const auto& c : cases) {
        ASSERT_TRUE(ends_as(c.id, "complete")) << c.id;
        EXPECT_EQ(requested_offsets(c.id), std::vector<std::string>{c.offset}) << c.id;
        EXPECT_EQ(read_all(received + c.name), bytes) << c.id;
        EXPECT_FALSE(exists(partial(c.id))) << c.id;
    }
    EXPECT_EQ(read_all(received + partial("f-someone-else")), std::string(1000, 'x'));
    EXPECT_EQ(read_all(received + "named.bin.tmp.bin"), std::string(1000, 'x'));
    // The first record already counts what was there.
    EXPECT_EQ(events("update_bytes_transferred", "f-part").front()["bytes_transferred"].string_value(), "4000");
}

TEST_F(DownloadScheduler, ASilentSenderTimesOutAndTheNextFileRuns) {
    offer("down-1", "f-silent", "silent.bin", patterned(3000), way::stall);
    start();
    ASSERT_TRUE(wait_until([&] { return requested_offsets("f-silent").size() == 1; }));
    offer("down-2", "f-next", "next.bin", "next");
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-silent").empty(); }));
    EXPECT_EQ(status("f-silent"), "error");
    EXPECT_EQ(events("download_error", "f-silent")[0]["error"].string_value(), transfer_error::timed_out);
    ASSERT_TRUE(ends_as("f-next", "complete"));
    // Its late answer reaches no file.
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    release.notify_all();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(exists("silent.bin"));
    EXPECT_EQ(read_all(received + "next.bin"), "next");
}

TEST_F(DownloadScheduler, AStopEndsTheRunningFileAndStopsTheRestOfItsDownload) {
    // Too large to run side by side: one runs while the other waits.
    offer("down-1", "f-first", "first.bin", patterned(100000), way::stall);
    offer("down-1", "f-second", "second.bin", patterned(70000, 1), way::stall);
    start();
    ASSERT_TRUE(wait_until([&] { return !a->received(download_path).empty(); }));
    const std::string first = parse(a->received(download_path).front().body)["file_id"].string_value();
    const std::string other = first == "f-first" ? "f-second" : "f-first";
    set_way(other, way::stall);
    stop_download("down-1");
    ASSERT_TRUE(wait_until([&] { return !events("download_error", first).empty(); }));
    EXPECT_EQ(status(first), "stopped") << "the user's stop is no error: an offer made again leaves it";
    EXPECT_EQ(events("download_error", first).at(0)["error"].string_value(), transfer_error::stopped_by_user);
    EXPECT_EQ(status(other), "stopped");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(a->count(download_path), 1u) << "a stopped file is not fetched";
    EXPECT_TRUE(stopped_download_id().ids().empty()) << "the stop was taken";
}

// A sender that answers "later" (503) every time: the file stays queued, untold, while it
// is tried again after pauses, then ends in "error" with the word for it, once; the
// sender's other files go on meanwhile.
TEST_F(DownloadScheduler, ASenderThatKeepsAnsweringLaterEndsTheFileAfterItsTries) {
    offer("down-1", "f-busy", "busy.bin", patterned(3000), way::busy);
    start();
    // Tried again (more than once, it may be, by the time this looks: the first pauses are
    // short), with tries still to come.
    ASSERT_TRUE(wait_until([&] { return requested_offsets("f-busy").size() >= 2; }));
    EXPECT_EQ(status("f-busy"), "queued");
    EXPECT_TRUE(events("download_error", "f-busy").empty()) << "a later is no error yet";
    offer("down-2", "f-next", "next.bin", "next");
    start();
    ASSERT_TRUE(ends_as("f-next", "complete")) << "the sender's next file waits for no pause";
    ASSERT_TRUE(ends_as("f-busy", "error"));
    EXPECT_EQ(requested_offsets("f-busy").size(), 1 + services.net().config.download_retries);
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-busy").empty(); }));
    const std::vector<Json> errors = events("download_error", "f-busy");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]["error"].string_value(), transfer_error::remote_busy);
}

// A stop ends the wait for a try again too.
TEST_F(DownloadScheduler, AStoppedDownloadIsNotTriedAgain) {
    offer("down-1", "f-busy", "busy.bin", patterned(3000), way::busy);
    start();
    ASSERT_TRUE(wait_until([&] { return requested_offsets("f-busy").size() == 1; }));
    stop_download("down-1");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(requested_offsets("f-busy").size(), 1u);
    EXPECT_EQ(status("f-busy"), "stopped");
}

// A sender that no longer has the file (404) stops it for good: what came of it goes,
// and a later attempt starts from its first byte. A paused file (403) keeps it.
TEST_F(DownloadScheduler, AFileItsSenderNoLongerHasLosesItsPartialFile) {
    put(partial("f-gone"), patterned(1000));
    put(partial("f-paused"), patterned(1000));
    offer("down-1", "f-gone", "gone.bin", patterned(4000), way::not_found);
    offer("down-2", "f-paused", "paused.bin", patterned(4000), way::paused);
    start();
    ASSERT_TRUE(ends_as("f-gone", "error"));
    ASSERT_TRUE(ends_as("f-paused", "error"));
    EXPECT_EQ(requested_offsets("f-gone"), std::vector<std::string>{"1000"});
    EXPECT_TRUE(wait_until([&] { return !exists(partial("f-gone")); }));
    EXPECT_EQ(store.text("select bytes_transferred from files_to_receive where id = 'f-gone'"), "0");
    EXPECT_EQ(read_all(received + partial("f-paused")), patterned(1000));
}

TEST_F(DownloadScheduler, FilesOfASenderNotInTheDirectoryWait) {
    forget_peer_ip(a_id);
    offer("down-1", "f-a", "a.bin", "bytes");
    start();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(status("f-a"), "queued");
    EXPECT_EQ(a->count(download_path), 0u);
    // Seen again: its files are fetched at once, not at the next idle look.
    peer_seen(a_id, a_address);
    ASSERT_TRUE(wait_until([&] { return status("f-a") == "complete"; }, 5s));
}

TEST_F(DownloadScheduler, WithoutADownloadFolderTheFileFailsWithTheWordForIt) {
    files->set_download_folder(false);
    offer("down-1", "f-a", "a.bin", "bytes");
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-a").empty(); }));
    EXPECT_EQ(status("f-a"), "error");
    EXPECT_EQ(events("download_error", "f-a").at(0)["error"].string_value(), transfer_error::no_download_folder);
}

// A relative path that is legal step by step but too long once joined to the download
// folder ends in "error" with a message that says so, before its first byte is asked
// for; the next file goes on.
TEST_F(DownloadScheduler, APathTooLongForTheFileSystemEndsTheFileBeforeAnyByte) {
    std::string deep;
    while (received.size() + deep.size() < 4050) deep += std::string(150, 'd') + "/";
    offer("down-1", "f-long", safe_relative_path(deep + "x.bin"), patterned(3000));
    offer("down-1", "f-next", "next.bin", "next");
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-long").empty(); }));
    EXPECT_EQ(status("f-long"), "error");
    EXPECT_EQ(events("download_error", "f-long").at(0)["error"].string_value().rfind(transfer_error::path_too_long, 0),
              0u);
    ASSERT_TRUE(ends_as("f-next", "complete"));
    EXPECT_TRUE(requested_offsets("f-long").empty()) << "a byte was asked for";
    EXPECT_FALSE(exists(partial("f-long")));
}

TEST_F(DownloadScheduler, SendersMoveSideBySideAndEachSendersFilesInTurn) {
    const std::string slow = patterned(800000);
    offer("down-a", "f-slow", "slow.bin", slow, way::trickle);
    start();
    ASSERT_TRUE(wait_until([&] { return requested_offsets("f-slow").size() == 1; }));
    // Another sender's file, and A's next one, come while A's first is still moving.
    senders["down-z"] = z_id;
    offer("down-z", "f-z", "z.bin", "from z");
    offer("down-a2", "f-a2", "a2.bin", "after the slow one");
    start();
    ASSERT_TRUE(ends_as("f-z", "complete"));
    EXPECT_EQ(status("f-slow"), "queued") << "A's file is still moving";
    EXPECT_TRUE(requested_offsets("f-a2").empty()) << "one file at a time from each sender";
    ASSERT_TRUE(ends_as("f-slow", "complete"));
    ASSERT_TRUE(ends_as("f-a2", "complete"));
    EXPECT_EQ(read_all(received + "slow.bin"), slow);
    EXPECT_EQ(read_all(received + "z.bin"), "from z");
    EXPECT_TRUE(events("download_error").empty());
}

// Small files of one address run side by side in its one slot, each on a connection of
// its own, whichever of its ids sent them; the other slots stay with other addresses,
// and a further address waits for one.
TEST_F(DownloadScheduler, SmallFilesOfOneAddressRunSideBySideInItsOneSlot) {
    add_sender("peer-a2", a_address);
    add_sender("peer-c", "127.0.0.4");
    add_sender("peer-d", "127.0.0.5");
    const std::vector<std::string> small = {"f-s1", "f-s2", "f-s3"};
    for (std::size_t i = 0; i < small.size(); ++i) {
        const std::string download = i < 2 ? "down-a" : "down-a2";
        senders[download] = i < 2 ? a_id : "peer-a2";
        offer(download, small[i], small[i] + ".bin", patterned(65536, static_cast<char>(i)), way::trickle);
    }
    senders["down-z"] = z_id;
    offer("down-z", "f-z", "z.bin", patterned(200000), way::trickle);
    senders["down-c"] = "peer-c";
    offer("down-c", "f-c", "c.bin", patterned(400000, 3), way::trickle);
    senders["down-d"] = "peer-d";
    offer("down-d", "f-d", "d.bin", "from d");
    start();
    const std::vector<std::string> first = {"f-s1", "f-s2", "f-s3", "f-z", "f-c"};
    const auto asked = [&](const std::string& id) { return !offsets_asked(id).empty(); };
    ASSERT_TRUE(wait_until([&] { return std::all_of(first.begin(), first.end(), asked); }));
    const bool d_asked = asked("f-d");
    // Each small one trickles for 400 ms: all were running when D was looked at.
    for (const std::string& id : small) ASSERT_EQ(status(id), "queued") << id;
    EXPECT_FALSE(d_asked) << "three addresses hold the three slots";
    for (std::size_t i = 0; i < small.size(); ++i) {
        ASSERT_TRUE(ends_as(small[i], "complete"));
        EXPECT_EQ(read_all(received + small[i] + ".bin"), patterned(65536, static_cast<char>(i)));
    }
    for (const char* id : {"f-z", "f-c", "f-d"}) ASSERT_TRUE(ends_as(id, "complete")) << id;
    EXPECT_EQ(read_all(received + "d.bin"), "from d");
    EXPECT_TRUE(events("download_error").empty());
}

TEST_F(DownloadScheduler, SendersAtOneAddressShareOneSlot) {
    // Another id proven at A's address: one sender with A, whatever its id.
    add_sender("peer-a2", a_address);
    offer("down-a", "f-a", "a.bin", patterned(800000), way::trickle);
    senders["down-a2"] = "peer-a2";
    offer("down-a2", "f-a2", "a2.bin", "the same address");
    senders["down-z"] = z_id;
    offer("down-z", "f-z", "z.bin", "from z");
    start();
    ASSERT_TRUE(ends_as("f-z", "complete")) << "another address runs beside A";
    EXPECT_EQ(status("f-a"), "queued") << "A's file is still moving";
    EXPECT_TRUE(offsets_asked("f-a2").empty()) << "the second id waits for A's slot";
    ASSERT_TRUE(ends_as("f-a", "complete"));
    ASSERT_TRUE(ends_as("f-a2", "complete"));
    EXPECT_EQ(read_all(received + "a2.bin"), "the same address");
}

TEST_F(DownloadScheduler, ASlowSenderKeepsItsSlotUntilAnotherWaitsThenYieldsAndGoesOnLater) {
    add_sender("peer-c", "127.0.0.4");
    add_sender("peer-d", "127.0.0.5");
    const std::string dripped = patterned(800000);
    offer("down-a", "f-drip", "drip.bin", dripped, way::drip);
    // Two fast senders fill the other slots.
    senders["down-c"] = "peer-c";
    offer("down-c", "f-c", "c.bin", patterned(3200000, 1), way::trickle);
    senders["down-d"] = "peer-d";
    offer("down-d", "f-d", "d.bin", patterned(3200000, 2), way::trickle);
    start();
    ASSERT_TRUE(wait_until([&] {
        return offsets_asked("f-drip").size() == 1 && offsets_asked("f-c").size() == 1 &&
               offsets_asked("f-d").size() == 1;
    }));
    // Progress follows the drip, though far less than a piece came.
    ASSERT_TRUE(wait_until([&] {
        const std::vector<Json> progress = events("update_bytes_transferred", "f-drip");
        return !progress.empty() && progress.front()["bytes_transferred"].string_value() != "0";
    }));
    // More than two windows below the least rate, with nobody waiting: it keeps its slot.
    std::this_thread::sleep_for(2 * quick_timeouts().download_timeout + 200ms);
    EXPECT_TRUE(events("download_error").empty());
    EXPECT_EQ(offsets_asked("f-drip").size(), 1u);

    // Z's file waits for a slot: at its next window the slow sender yields it, the fast
    // ones keep theirs.
    senders["down-z"] = z_id;
    offer("down-z", "f-z", "z.bin", "from z");
    set_way("f-drip", way::whole);
    start();
    ASSERT_TRUE(ends_as("f-z", "complete"));
    EXPECT_EQ(status("f-c"), "queued");
    EXPECT_EQ(status("f-d"), "queued");
    // The yielded file goes on from its partial file once a slot is free, never in "error".
    ASSERT_TRUE(ends_as("f-drip", "complete"));
    const std::vector<std::string> offsets = offsets_asked("f-drip");
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], "0");
    EXPECT_GT(std::stoull(offsets[1]), 0u);
    EXPECT_EQ(read_all(received + "drip.bin"), dripped);
    EXPECT_TRUE(events("download_error").empty());
}

TEST_F(DownloadScheduler, AFileRefusedForRoomIsFetchedByItselfOnceItFits) {
    const std::string why = testing::private_mount_namespace();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    // Room for 16 MiB beside the 1 GiB every download leaves free.
    const auto disk = testing::test_mount::tmpfs(received, (std::uint64_t{1} << 30) + (std::uint64_t{16} << 20));
    ASSERT_EQ(disk.mount_error(), "");
    const std::string big = patterned(std::size_t{13} << 20);
    const std::string small = patterned(std::size_t{4} << 20, 3);
    offer("down-a", "f-big", "big.bin", big, way::drip);
    start();
    ASSERT_TRUE(wait_until([&] { return offsets_asked("f-big").size() == 1; }));

    // The small file does not fit beside what the slow one still has to write.
    senders["down-z"] = z_id;
    offer("down-z", "f-small", "small.bin", small);
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-small").empty(); }));
    EXPECT_TRUE(starts_with(events("download_error", "f-small").at(0)["error"].string_value(),
                            transfer_error::not_enough_space));
    set_way("f-big", way::whole);
    // Running below the least rate, the slow one yields the room to it.
    ASSERT_TRUE(ends_as("f-small", "complete"));
    EXPECT_EQ(read_all(received + "small.bin"), small);
    EXPECT_EQ(events("download_error", "f-small").size(), 1u);

    // Its turn again, the big one no longer fits beside the small one: it waits for room.
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-big").empty(); }));
    EXPECT_TRUE(
        starts_with(events("download_error", "f-big").at(0)["error"].string_value(), transfer_error::not_enough_space));
    EXPECT_EQ(status("f-big"), "error");
    // The user makes room; the next look (every 15 s while idle) finds it fits.
    std::filesystem::remove(received + "small.bin");
    set_downloads_pending(true);
    ASSERT_TRUE(ends_as("f-big", "complete"));
    const std::vector<std::string> offsets = offsets_asked("f-big");
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_GT(std::stoull(offsets[1]), 0u) << "it went on from its partial file";
    EXPECT_EQ(read_all(received + "big.bin"), big);
}

TEST_F(DownloadScheduler, AStopGivenWhileNothingOfItRunsEndsNoLaterFetch) {
    offer("down-1", "f-p", "p.bin", patterned(200000), way::paused);
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-p").empty(); }));
    EXPECT_EQ(events("download_error", "f-p").at(0)["error"].string_value(), transfer_error::remote_file_paused);
    stop_download("down-1");
    ASSERT_TRUE(wait_until([&] { return stopped_download_id().ids().empty(); })) << "the stop was not taken";

    // The sender resumes and the file is queued again (the store alone, the slot left as
    // the download thread left it): it is fetched whole, over several looks.
    set_way("f-p", way::trickle);
    db_set_file_received_status("f-p", "down-1", "queued");
    set_downloads_pending(true);
    ASSERT_TRUE(ends_as("f-p", "complete"));
    EXPECT_EQ(events("download_error", "f-p").size(), 1u);
}

TEST_F(DownloadScheduler, AFileStoredWhileTheQueueIsReadStartsAtTheNextLook) {
    offer("down-a", "f-slow", "slow.bin", patterned(800000), way::trickle);
    // Z's offer is stored while the client is starting A's file, after it looked at Z.
    auto stored = std::make_shared<std::atomic<bool>>(false);
    files->on_target = [stored, this](const std::string& name) {
        if (name != "slow.bin" || stored->exchange(true)) return;
        db_store_download({Json::object{{"id", "f-z"}, {"filename", "z.bin"}, {"filesize", "6"}, {"fileurl", "z"}}}, "",
                          "down-z", z_id, own);
    };
    {
        std::lock_guard<std::mutex> lock(mutex);
        offered["f-z"] = "from z";
    }
    start();
    ASSERT_TRUE(ends_as("f-z", "complete"));
    EXPECT_EQ(status("f-slow"), "queued") << "Z waited for A's file";
}

// While a small file runs, the sender's next file is asked for behind it on the same
// connection; stopped before its turn, it never starts, and queued again it comes whole.
TEST_F(DownloadScheduler, AFileAskedForBehindAnotherThatIsStoppedBeforeItsTurnNeverStarts) {
    offer("down-1", "f-next", "next.bin", "next");
    offer("down-2", "f-run", "run.bin", patterned(200000), way::slow_kept);  // stored last: taken first
    start();
    // Readied (its partial file open) while the other still runs; the sender reads its
    // request only once it has answered the one before.
    ASSERT_TRUE(wait_until([&] { return exists(partial("f-next")); })) << "nothing followed";
    EXPECT_EQ(status("f-run"), "queued") << "readied behind a file that still runs";
    stop_download("down-1");
    ASSERT_TRUE(ends_as("f-run", "complete"));
    EXPECT_EQ(read_all(received + "run.bin"), patterned(200000));
    EXPECT_EQ(status("f-next"), "stopped");
    EXPECT_TRUE(events("download_completed", "f-next").empty());
    EXPECT_FALSE(exists("next.bin"));

    queue_download("f-next", "down-1");
    ASSERT_TRUE(ends_as("f-next", "complete"));
    EXPECT_EQ(read_all(received + "next.bin"), "next");
    // Asked again from its start (the first asking, behind the other, the sender may
    // have read or not before the connection closed).
    EXPECT_EQ(requested_offsets("f-next").back(), "0");
}

TEST_F(DownloadScheduler, AFileThatWouldLeaveTooLittleRoomIsNotStarted) {
    pending_files["down-1"].push_back(Json::object{
        {"id", "f-huge"}, {"filename", "huge.bin"}, {"filesize", std::to_string(1ull << 60)}, {"fileurl", "x"}});
    offer("down-1", "f-small", "small.bin", "fits");
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-huge").empty(); }));
    const std::string error = events("download_error", "f-huge").at(0)["error"].string_value();
    EXPECT_TRUE(std::regex_match(
        error, std::regex(std::string(transfer_error::not_enough_space) + "[0-9]+ bytes needed, [0-9]+ free")))
        << error;
    EXPECT_EQ(status("f-huge"), "error");
    EXPECT_TRUE(requested_offsets("f-huge").empty()) << "nothing of it was asked for";
    ASSERT_TRUE(ends_as("f-small", "complete")) << "the queue goes on";
}

// A file stopped while pieces of it still wait for a disk that stalls (frozen here)
// is not started again, though queued again at once, until they are written: one
// partial file never has two writers. It holds nothing else back meanwhile: another
// sender's file to another folder arrives. Then it goes on from what its partial file
// holds, byte for byte, never told as stopped: it was queued again before that end.
TEST_F(DownloadScheduler, AFileWhosePiecesWaitForTheDiskStartsAgainOnlyOnceTheyAreWritten) {
    const std::string why = testing::private_mount_namespace();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    testing::thin_disk disk(received, std::uint64_t{2} << 30, std::uint64_t{64} << 20);
    if (!disk.mount_error().empty()) GTEST_SKIP() << "skipped: no thin disk: " << disk.mount_error();
    files->kind_folders["g.jpg"] = "pictures";
    const std::string big = patterned(std::size_t{2} << 20);
    offer("down-f", "f-big", "big.bin", big, way::trickle);
    start();
    ASSERT_TRUE(wait_until([&] { return !read_all(received + partial("f-big")).empty(); }));
    if (const std::string no_freeze = disk.freeze(); !no_freeze.empty()) GTEST_SKIP() << "skipped: " << no_freeze;
    // A piece goes to the writer every 100 ms: one now waits for the disk.
    std::this_thread::sleep_for(300ms);
    stop_download("down-f");
    // The stop is taken (the attempt's connection closed) before the file is queued again.
    ASSERT_TRUE(read_no_more("f-big"));
    EXPECT_EQ(status("f-big"), "stopped");
    set_way("f-big", way::whole);
    queue_download("f-big", "down-f");

    senders["down-g"] = z_id;
    offer("down-g", "f-g", "g.jpg", "a picture");
    start();
    ASSERT_TRUE(ends_as("f-g", "complete")) << "a file to another disk waited";
    EXPECT_EQ(read_all(files->folder("pictures") + "g.jpg"), "a picture");
    EXPECT_EQ(offsets_asked("f-big").size(), 1u) << "started again beside its own pieces";
    EXPECT_EQ(status("f-big"), "queued");

    disk.thaw();
    ASSERT_TRUE(ends_as("f-big", "complete"));
    EXPECT_TRUE(read_all(received + "big.bin") == big);
    const std::vector<std::string> offsets = offsets_asked("f-big");
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_GT(std::stoull(offsets[1]), 0u) << "it went on from its partial file";
    EXPECT_TRUE(events("download_error", "f-big").empty()) << "queued again before its stop's end was told";
}

// A pass that fails part-way (here the store refuses to keep a file's position as that
// file ends) closes every connection it held: the file that was to follow on the same
// connection is read no more, and is started again once, on its own, byte for byte.
TEST_F(DownloadScheduler, APassThatFailsLeavesNoConnectionWritingAndItsFilesStartAgainAlone) {
    const std::string follows = patterned(std::size_t{2} << 20, 5);
    offer("down-1", "f-follows", "follows.bin", follows, way::slow_kept);
    offer("down-2", "f-short", "short.bin", patterned(2000), way::short_body);  // stored last: taken first
    // The position of the short file is kept as its first piece comes (1,000 bytes from
    // none); kept again as it ends, the store fails.
    store.exec(
        "create trigger busy_store before update of bytes_transferred on files_to_receive "
        "when new.id = 'f-short' and cast(new.bytes_transferred as integer) = 1000 "
        "and cast(old.bytes_transferred as integer) = 1000 "
        "begin select raise(abort, 'database is busy'); end");
    // The download thread is held as it tells of the short file's piece (the file that
    // follows is asked for by then) until the sender has answered that asking and the
    // ways are changed: the failing pass closes the connection at once, and the sender's
    // server takes up no request whose caller has gone.
    const auto go_on = std::make_shared<std::atomic<bool>>(false);
    set_ui_sink([record = store.ui().sink(), go_on](const std::string& text) {
        record(text);
        const Json event = parse(text);
        if (event["action"].string_value() == "update_bytes_transferred" &&
            event["file_id"].string_value() == "f-short")
            wait_until([&] { return go_on->load(); });
    });
    start();
    // Asked for behind the short file, on its connection, its answer goes on there.
    const bool asked = wait_until([&] { return answered("f-follows") == 1; });
    set_way("f-short", way::whole);
    set_way("f-follows", way::whole);
    *go_on = true;
    ASSERT_TRUE(asked) << "the file to follow was not asked for";
    const std::vector<testing::stub_peer::request> asked_of_a = a->received(download_path);
    ASSERT_GE(asked_of_a.size(), 2u);
    EXPECT_EQ(parse(asked_of_a[0].body)["file_id"].string_value(), "f-short");
    EXPECT_EQ(parse(asked_of_a[1].body)["file_id"].string_value(), "f-follows");
    EXPECT_EQ(asked_of_a[1].from_port, asked_of_a[0].from_port) << "not asked on the short file's connection";
    ASSERT_TRUE(ends_as("f-short", "complete"));
    ASSERT_TRUE(ends_as("f-follows", "complete"));
    EXPECT_EQ(read_all(received + "short.bin"), patterned(2000));
    const std::string arrived = read_all(received + "follows.bin");
    EXPECT_EQ(arrived.size(), follows.size());
    EXPECT_TRUE(arrived == follows);
    EXPECT_EQ(requested_offsets("f-follows").size(), 2u);
}

// Strangers hold only the slots no known peer waits for: a peer the user wrote to gets
// one at once from strangers whose files come fast, and never gives its own to them.
TEST_F(DownloadScheduler, AKnownPeersFileNeverWaitsForStrangers) {
    add_sender("peer-c", "127.0.0.4");
    add_sender("peer-d", "127.0.0.5");
    // Three strangers fill the slots, each file coming well above the least rate.
    for (const auto& [sender, download] : {std::pair{z_id, "down-z"}, std::pair{std::string("peer-c"), "down-c"},
                                           std::pair{std::string("peer-d"), "down-d"}}) {
        senders[download] = sender;
        offer(download, std::string("f-") + sender, sender + ".bin", patterned(3200000, sender[5]), way::trickle);
    }
    start();
    ASSERT_TRUE(wait_until([&] {
        return !offsets_asked("f-peer-0").empty() && !offsets_asked("f-peer-c").empty() &&
               !offsets_asked("f-peer-d").empty();
    }));
    // A is known once the user wrote to it; its file comes while theirs still run.
    ASSERT_TRUE(db_insert_chat("", "to-a", own, a_id, "text", "hello"));
    const auto offered_at = std::chrono::steady_clock::now();
    offer("down-a", "f-known", "known.bin", patterned(100000, 9), way::trickle);
    start();
    ASSERT_TRUE(ends_as("f-known", "complete"));
    EXPECT_LT(std::chrono::steady_clock::now() - offered_at, 8s) << "the known peer's file waited";
    int yielded = 0;
    for (const char* id : {"f-peer-0", "f-peer-c", "f-peer-d"}) {
        EXPECT_EQ(status(id), "queued") << id << ": no stranger's file ended meanwhile";
        yielded += offsets_asked(id).size() > 1 ? 1 : 0;
    }
    EXPECT_LE(yielded, 1) << "one stranger gave its slot, the others kept theirs";
    EXPECT_EQ(read_all(received + "known.bin"), patterned(100000, 9));
    EXPECT_TRUE(events("download_error").empty());
}

// Among strangers a file yields to a waiting stranger once its turn is over, however
// fast it comes, and goes on later from its partial file; a known peer's never does.
class StrangerTurns : public DownloadScheduler {
protected:
    StrangerTurns() : DownloadScheduler(short_turns()) {}
    static net_config short_turns() {
        net_config config = quick_timeouts();
        config.download_stranger_turn = 1s;
        return config;
    }
};

TEST_F(StrangerTurns, AStrangersFileYieldsToAnotherStrangerAfterItsTurnAKnownPeersNever) {
    add_sender("peer-c", "127.0.0.4");
    add_sender("peer-d", "127.0.0.5");
    ASSERT_TRUE(db_insert_chat("", "to-a", own, a_id, "text", "hello"));
    const std::string known_bytes = patterned(1600000, 1);
    offer("down-a", "f-a", "a.bin", known_bytes, way::trickle);
    senders["down-z"] = z_id;
    offer("down-z", "f-z", "z.bin", patterned(1600000, 2), way::trickle);
    senders["down-c"] = "peer-c";
    offer("down-c", "f-c", "c.bin", patterned(1600000, 3), way::trickle);
    start();
    ASSERT_TRUE(wait_until([&] {
        return !offsets_asked("f-a").empty() && !offsets_asked("f-z").empty() && !offsets_asked("f-c").empty();
    }));
    // A new stranger's small file, while every slot is taken and no file is slow.
    const auto offered_at = std::chrono::steady_clock::now();
    senders["down-d"] = "peer-d";
    offer("down-d", "f-d", "d.bin", "a new stranger's words");
    start();
    ASSERT_TRUE(ends_as("f-d", "complete"));
    EXPECT_LT(std::chrono::steady_clock::now() - offered_at, 8s) << "the new stranger waited for a file to end";
    EXPECT_EQ(status("f-a"), "queued") << "the known peer's file still runs";
    for (const char* id : {"f-a", "f-z", "f-c"}) ASSERT_TRUE(ends_as(id, "complete")) << id;
    EXPECT_EQ(offsets_asked("f-a").size(), 1u) << "the known peer's file never yielded";
    EXPECT_GT(offsets_asked("f-z").size() + offsets_asked("f-c").size(), 2u) << "no stranger yielded";
    for (const char* id : {"f-z", "f-c"}) {
        const std::vector<std::string> offsets = offsets_asked(id);
        for (std::size_t i = 1; i < offsets.size(); ++i) EXPECT_GT(std::stoull(offsets[i]), 0u) << id;
    }
    EXPECT_EQ(read_all(received + "a.bin"), known_bytes);
    EXPECT_EQ(read_all(received + "z.bin"), patterned(1600000, 2));
    EXPECT_TRUE(events("download_error").empty());
}

// With the pauses a running core takes (1 s, doubled for each try): a sender that
// answers "later" for 10 s, and then serves, delivers the whole file.
class DownloadRetries : public testing::download_fixture {
protected:
    DownloadRetries() : download_fixture(running_core_pauses()) {}
    static net_config running_core_pauses() {
        net_config config = quick_timeouts();
        config.download_retry_pause = net_config{}.download_retry_pause;
        config.download_retries = net_config{}.download_retries;
        return config;
    }
};

TEST_F(DownloadRetries, ASenderThatAnswersLaterFor10sThenServesDeliversTheFile) {
    const std::string bytes = patterned(200000);
    offer("down-1", "f-later", "later.bin", bytes, way::busy);
    start();
    ASSERT_TRUE(wait_until([&] { return requested_offsets("f-later").size() == 1; }));
    std::this_thread::sleep_for(10s);
    EXPECT_EQ(status("f-later"), "queued");
    set_way("f-later", way::whole);
    ASSERT_TRUE(wait_until([&] { return status("f-later") == "complete"; }, 60s));
    EXPECT_EQ(read_all(received + "later.bin"), bytes);
    EXPECT_GE(requested_offsets("f-later").size(), 3u);
    EXPECT_TRUE(events("download_error", "f-later").empty());
}

}  // namespace
}  // namespace vandrel
