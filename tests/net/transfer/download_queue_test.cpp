// Taking received files out of the queue for good: erasing a peer's conversation ends
// what it offered and has not arrived, partial files and all.
#include "core_lib/net/transfer/download_queue.h"

#include <gtest/gtest.h>

#include "core_lib/net/transfer/transfer_errors.h"
#include "tests/net/transfer/download_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class DownloadQueue : public testing::download_fixture {};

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
