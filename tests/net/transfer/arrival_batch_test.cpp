// Whole files taking their final names: a file in the way stays and the newcomer takes
// a backup name, folders are kept, a file that cannot take its name stays in its
// partial file, and an older unfinished offer of the name loses its partial file.
#include "core_lib/net/transfer/arrival_batch.h"

#include <gtest/gtest.h>

#include "core_lib/net/transfer/received_paths.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "tests/net/transfer/download_fixture.h"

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
