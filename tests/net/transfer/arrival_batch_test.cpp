// Whole files taking their final names: a file in the way stays and the newcomer takes
// a backup name, folders are kept, a file that cannot take its name stays in its
// partial file, a file placed whole is complete though its record failed, and an older
// unfinished offer of the name loses its partial file.
#include "core_lib/net/transfer/arrival_batch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/store/received_files.h"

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

// A file that stands whole where its placing was recorded, whatever its status (here
// stopped, left by a core killed before the record), arrives as the download thread
// starts, with nothing fetched.
TEST_F(ArrivalBatch, AFileStandingWholeWhereItWasPlacedArrivesAtTheStart) {
    const std::string bytes = patterned(3000);
    ASSERT_TRUE(db_store_download({Json::object{{"id", "f-placed"},
                                                {"filename", "placed.bin"},
                                                {"filesize", std::to_string(bytes.size())},
                                                {"fileurl", "received||placed.bin"}}},
                                  "", "down-1", a_id, own));
    db_set_download_status("down-1", "stopped");
    put("placed.bin", bytes);
    struct stat info {};
    ASSERT_EQ(::stat((received + "placed.bin").c_str(), &info), 0);
    db_set_files_placing(
        {{"f-placed", "received||placed.bin", std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino)}});
    start();
    ASSERT_TRUE(ends_as("f-placed", "complete"));
    ASSERT_TRUE(told("download_completed", 1));
    EXPECT_EQ(events("download_completed", "f-placed").at(0)["filepath"].string_value(), "placed.bin");
    EXPECT_EQ(a->count(download_path), 0u);
    EXPECT_EQ(read_all(received + "placed.bin"), bytes);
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
