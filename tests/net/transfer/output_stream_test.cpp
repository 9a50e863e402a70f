#include "core_lib/net/transfer/output_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core_lib/foundation/file_names.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/placed_identity.h"
#include "core_lib/net/transfer/received_paths.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/received_files.h"
#include "tests/support/file_platform.h"
#include "tests/support/temp_store.h"
#include "tests/support/test_files.h"
#include "tests/support/test_mounts.h"

namespace vandrel {
namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class OutputStream : public testing::StoreTest {
protected:
    void SetUp() override {
        files = testing::install_file_platform(store.root() + "/files");
        received = files->received_folder();
        output.file_id = "file-1";
        output.chat_id = "chat-1";
        output.filepath = "photo.jpg";
        output.total_bytes = 9;
    }
    void put(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(received + name).parent_path());
        std::ofstream(received + name, std::ios::binary) << bytes;
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(received + name); }
    static std::string partial(const std::string& id) { return std::string(".mesk_partial/") + partial_file_name(id); }
    // A download row for each id, as an offer stores them.
    static void offer(const std::vector<std::string>& ids, const std::string& name) {
        std::vector<Json> entries;
        for (const std::string& id : ids)
            entries.push_back(Json::object{
                {"id", id}, {"filename", name}, {"filesize", "9"}, {"fileurl", download_target_for_file(name)}});
        ASSERT_TRUE(db_store_download(entries, "", "chat-1", "peer-a", "me"));
    }
    std::string fileurl(const std::string& id) {
        return store.text("select fileurl from files_to_receive where id = '" + id + "'");
    }

    std::shared_ptr<testing::file_platform> files;
    std::string received;
    winrt_file_output output;
    std::string failure;  // what a write said
};

TEST_F(OutputStream, CreateOpensWhatWasBegunForThisFileIdAndWritesGoOnAtItsEnd) {
    put(partial("file-1"), std::string(1000, 'a'));
    ASSERT_TRUE(output.create());
    EXPECT_EQ(output.size(), 1000u);
    EXPECT_EQ(output.write("bcd", 3, failure), 3u);
    EXPECT_EQ(output.size(), 1003u);
    EXPECT_TRUE(output.flush(failure));
    EXPECT_EQ(read_all(received + partial("file-1")), std::string(1000, 'a') + "bcd");
    EXPECT_EQ(partial_file_path("photo.jpg", "file-1"), received + partial("file-1"));
    EXPECT_TRUE(output.error.empty());
}

TEST_F(OutputStream, NoOtherFileIsTakenForThePartialFile) {
    // What was begun for another id, and received files whose names look like partial
    // files (the names earlier versions wrote while a file arrived).
    put(partial("file-2"), "another transfer");
    put("photo.jpg.tmp.jpg", "a file that arrived under this name");
    put(".mesk_partial/photo.jpg", "x");
    ASSERT_TRUE(output.create());
    EXPECT_EQ(output.size(), 0u);
    ASSERT_EQ(output.write("new bytes", 9, failure), 9u);
    ASSERT_TRUE(output.finish());
    EXPECT_EQ(read_all(received + "photo.jpg"), "new bytes");
    EXPECT_EQ(read_all(received + partial("file-2")), "another transfer");
    EXPECT_EQ(read_all(received + "photo.jpg.tmp.jpg"), "a file that arrived under this name");
}

TEST_F(OutputStream, CreateWithoutADownloadFolderSaysSo) {
    files->set_download_folder(false);
    EXPECT_FALSE(output.create());
    EXPECT_EQ(output.error, transfer_error::no_download_folder);
    EXPECT_EQ(output.write("x", 1, failure), 0u);
    EXPECT_FALSE(output.size());
}

TEST_F(OutputStream, AWriteToAFullDiskSaysSoAndKeepsWhatWasWritten) {
    const std::string why = testing::private_mount_namespace();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    const auto small = testing::test_mount::tmpfs(received, 64u << 10);
    ASSERT_EQ(small.mount_error(), "");
    ASSERT_TRUE(output.create());
    const std::string bytes(std::size_t{256} << 10, 'x');
    const std::uint32_t written = output.write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), failure);
    EXPECT_LT(written, bytes.size());
    EXPECT_EQ(failure, "No space left on device");
    // What went to disk is what the count says, so a later attempt resumes right there.
    EXPECT_EQ(output.size(), written);
}

TEST_F(OutputStream, FinishPutsTheFileUnderItsNameRecordsItAndTellsTheInterface) {
    offer({"file-1"}, "photo.jpg");
    ASSERT_TRUE(output.create());
    ASSERT_EQ(output.write("new bytes", 9, failure), 9u);
    ASSERT_TRUE(output.finish());
    EXPECT_EQ(read_all(received + "photo.jpg"), "new bytes");
    EXPECT_FALSE(exists(partial("file-1")));
    EXPECT_EQ(fileurl("file-1"), "received||photo.jpg");
    const std::vector<Json> events = store.ui().events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(),
              R"({"action": "download_completed", "chat_id": "chat-1", "file_id": "file-1", "filepath": "photo.jpg"})");
}

TEST_F(OutputStream, AFileInTheWayOrOneAnotherDownloadPointsToKeepsItsName) {
    offer({"file-1", "file-2", "file-3"}, "photo.jpg");
    // file-2 arrived as photo.jpg, and the user removed it since; a file of the user's
    // own stands under the first backup name.
    db_set_file_received_status("file-2", "chat-1", "complete");
    put("photo.jpg.mesk_backup_9.jpg", "the user's");
    ASSERT_TRUE(output.create());
    ASSERT_EQ(output.write("new bytes", 9, failure), 9u);
    ASSERT_TRUE(output.finish());
    EXPECT_FALSE(exists("photo.jpg")) << "file-2's chat would open the newcomer";
    EXPECT_EQ(read_all(received + "photo.jpg.mesk_backup_9.jpg"), "the user's");
    EXPECT_EQ(read_all(received + "photo.jpg.mesk_backup_9_1.jpg"), "new bytes");
    EXPECT_EQ(fileurl("file-1"), "received||photo.jpg.mesk_backup_9_1.jpg");
    EXPECT_EQ(fileurl("file-2"), "received||photo.jpg");

    // The next one of that name, with a file in the way and the names above taken.
    put("photo.jpg", "in the way");
    winrt_file_output next;
    next.file_id = "file-3";
    next.chat_id = "chat-1";
    next.filepath = "photo.jpg";
    next.total_bytes = 4;
    ASSERT_TRUE(next.create());
    ASSERT_EQ(next.write("next", 4, failure), 4u);
    ASSERT_TRUE(next.finish());
    EXPECT_EQ(read_all(received + "photo.jpg"), "in the way");
    EXPECT_EQ(read_all(received + "photo.jpg.mesk_backup_4.jpg"), "next");
    EXPECT_EQ(fileurl("file-3"), "received||photo.jpg.mesk_backup_4.jpg");
}

// A core killed after a whole file took its name and before the store recorded its
// arrival: the next attempt takes that very file as it is, and nothing else for it: not
// the file rewritten in place since (its inode number certainly the same), nor one that
// changed, nor one whose record proves nothing.
TEST_F(OutputStream, AFileUnderItsNameFromBeforeAKillIsTakenAsItIsAndNoOtherFileIs) {
    enum class recorded { nothing, by_an_older_version, before_the_rename, under_its_name };
    enum class since { nothing, saved_in_place, grown };
    struct kill_case {
        const char* what;
        bool partial_left;  // killed before the rename
        recorded record;
        since change;
        bool adopted;
    };
    const kill_case cases[] = {
        {"killed after the rename", false, recorded::under_its_name, since::nothing, true},
        {"killed between the rename and its second record", false, recorded::before_the_rename, since::nothing, true},
        {"killed before the rename", true, recorded::under_its_name, since::nothing, false},
        {"the user's own bytes of its size saved in place", false, recorded::under_its_name, since::saved_in_place,
         false},
        {"the same, recorded before the rename", false, recorded::before_the_rename, since::saved_in_place, false},
        {"the file grown since", false, recorded::under_its_name, since::grown, false},
        {"its device and inode alone, as an older version kept them", false, recorded::by_an_older_version,
         since::nothing, false},
        {"nothing recorded", false, recorded::nothing, since::nothing, false},
    };
    int n = 0;
    for (const kill_case& c : cases) {
        const std::string id = "kill-" + std::to_string(++n);
        const std::string name = id + ".jpg";
        offer({id}, name);
        // Written under another name and renamed to its own, as a placing does.
        put(".incoming", std::string(9, 'k'));
        if (c.partial_left) put(partial(id), std::string(9, 'k'));
        const folder_handle folder = open_folder_at(received);
        std::optional<placed_identity> identity = identity_in(folder.fd(), ".incoming");
        ASSERT_TRUE(identity) << c.what;
        identity->named = false;
        ASSERT_EQ(::rename((received + ".incoming").c_str(), (received + name).c_str()), 0);
        if (c.record == recorded::under_its_name) identity = identity_in(folder.fd(), name);
        std::string text = identity_text(*identity);
        if (c.record == recorded::by_an_older_version)
            text = std::to_string(identity->device) + ":" + std::to_string(identity->inode);
        if (c.record != recorded::nothing) {
            ASSERT_EQ(db_set_files_placing({{id, "chat-1", "", download_target_for_file(name), text}}),
                      std::vector<bool>{true});
        }
        if (c.change == since::saved_in_place) testing::save_in_place(received + name, "mine mine");
        if (c.change == since::grown) put(name, std::string(12, 'k'));

        winrt_file_output again;
        again.file_id = id;
        again.chat_id = "chat-1";
        again.filepath = name;
        again.total_bytes = 9;
        again.bytes_transferred = 9;
        EXPECT_EQ(again.adopt_placed(), c.adopted) << c.what;
        if (!c.adopted) continue;
        ASSERT_TRUE(again.finish()) << c.what;
        EXPECT_EQ(read_all(received + name), std::string(9, 'k')) << c.what;
        EXPECT_EQ(db_received_file_path(id), download_target_for_file(name)) << c.what;
        const std::vector<Json> events = store.ui().events();
        EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const Json& e) {
            return e["action"].string_value() == "download_completed" && e["file_id"].string_value() == id;
        })) << c.what;
    }
    EXPECT_EQ(read_all(received + "kill-4.jpg"), "mine mine");
    EXPECT_EQ(read_all(received + "kill-5.jpg"), "mine mine");
}

// The file was fetched for an offer that went (its peer's chats erased) and was made
// again under the same ids before the file took its name: the old file takes none, and
// writes nothing on the new offer's row, where a kill would have made the next start
// take the old bytes for the new offer.
TEST_F(OutputStream, AFileWhoseOfferWentTakesNoNameAndLeavesTheNewOffersRowAlone) {
    offer({"file-1"}, "photo.jpg");
    store.exec("update files_to_receive set date_created = 1 where id = 'file-1'");
    output.offered = "1";
    ASSERT_TRUE(output.create());
    ASSERT_EQ(output.write("123456789", 9, failure), 9u);
    db_delete_unfinished_files_from("peer-a");
    offer({"file-1"}, "photo.jpg");

    EXPECT_FALSE(output.finish());
    EXPECT_EQ(store.rows("select fileurl, placed_inode, status from files_to_receive where id = 'file-1'"),
              (std::vector<std::vector<std::string>>{{download_target_for_file("photo.jpg"), "", "queued"}}));
    EXPECT_FALSE(exists("photo.jpg"));
    EXPECT_EQ(store.ui().count("download_completed"), 0u);
}

TEST_F(OutputStream, FinishKeepsTheReceivedFolders) {
    for (const std::string name : {"trip/one/README.txt", "trip/two/README.txt"}) {
        winrt_file_output each;
        each.file_id = name;
        each.filepath = name;
        each.total_bytes = name.size();
        ASSERT_TRUE(each.create());
        ASSERT_EQ(each.write(name.data(), static_cast<std::uint32_t>(name.size()), failure), name.size());
        ASSERT_TRUE(each.finish()) << name;
        EXPECT_EQ(read_all(received + name), name);
    }
}

// A disk that takes the bytes into its cache and then fails to write them back (a thin
// disk run full) says so once, to the first call that asks, whichever it is: the file
// is never placed, what its partial file held is dropped, and once the disk has room
// the file is written again from its first byte.
TEST_F(OutputStream, AFileTheDiskFailedToWriteBackIsNeverPlacedAndStartsOverOnceThereIsRoom) {
    const std::string why = testing::private_mount_namespace();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
    testing::thin_disk disk(received, std::uint64_t{2} << 30, std::uint64_t{96} << 20);
    if (!disk.mount_error().empty()) GTEST_SKIP() << "skipped: no thin disk: " << disk.mount_error();
    ASSERT_EQ(disk.fill_backing(std::uint64_t{1} << 20), "");
    constexpr std::uint32_t mib = 1U << 20;
    const auto piece = [](std::size_t i) { return std::string(mib, static_cast<char>('a' + i % 26)); };
    const auto bytes_of = [&](std::size_t mibs) {
        std::string all;
        for (std::size_t i = 0; i < mibs; ++i) all += piece(i);
        return all;
    };
    const auto writer_of = [](const std::string& id, std::size_t mibs) {
        auto out = std::make_unique<winrt_file_output>();
        out->file_id = id;
        out->chat_id = "chat-1";
        out->filepath = id + ".bin";
        out->total_bytes = mibs * mib;
        return out;
    };
    const struct {
        const char* what;
        std::string id;
        std::size_t mibs;
        bool told_while_written;
    } cases[] = {
        // Its first window of write-back is waited for once the third begins.
        {"while written", "file-large", 24, true},
        {"at the flush before the rename", "file-small", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto out = writer_of(c.id, c.mibs);
        ASSERT_TRUE(out->create());
        std::string said;
        for (std::size_t i = 0; i < c.mibs && said.empty(); ++i) out->write(piece(i).data(), mib, said);
        EXPECT_EQ(!said.empty(), c.told_while_written) << said;
        EXPECT_FALSE(out->finish());
        EXPECT_EQ(out->disk_failure().rfind(transfer_error::disk_write_failed, 0), 0u) << out->disk_failure();
        EXPECT_EQ(out->write("more", 4, said), 0u) << "written after the disk failed";
        EXPECT_FALSE(exists(c.id + ".bin"));
        EXPECT_EQ(read_all(received + partial(c.id)).size(), 0u) << "what the disk lost some of is resumed";
    }
    EXPECT_TRUE(store.ui().events().empty());

    disk.empty_backing();
    const auto again = writer_of("file-large", 24);
    ASSERT_TRUE(again->create());
    EXPECT_EQ(again->size(), 0u);
    for (std::size_t i = 0; i < 24; ++i) ASSERT_EQ(again->write(piece(i).data(), mib, failure), mib) << failure;
    ASSERT_TRUE(again->finish()) << again->disk_failure();
    EXPECT_TRUE(read_all(received + "file-large.bin") == bytes_of(24));
}

// Placed only when whole: a partial file that holds more than the file (what a second
// writer would leave) is never placed, and what it holds is dropped.
TEST_F(OutputStream, AFileThatIsNotItsSizeOnDiskIsNeverPlaced) {
    put(partial("file-1"), "abc");
    ASSERT_TRUE(output.create());
    ASSERT_EQ(output.write("new bytes", 9, failure), 9u);
    EXPECT_FALSE(output.finish());
    EXPECT_EQ(output.disk_failure(), std::string(transfer_error::wrong_size_on_disk) + "12 bytes of 9");
    EXPECT_FALSE(exists("photo.jpg"));
    EXPECT_EQ(read_all(received + partial("file-1")), "");
    EXPECT_TRUE(store.ui().events().empty());
}

TEST_F(OutputStream, FinishWithNothingOpenedIsTrueAndSaysNothing) {
    EXPECT_TRUE(output.finish());
    EXPECT_TRUE(store.ui().events().empty());
}

// A file (or a link) under a folder's name is a name in use: the folder takes the
// first backup-rule name that is free, and what stood there stays as it was.
TEST_F(OutputStream, AFileWhereAFolderShouldBeMakesTheFolderTakeABackupName) {
    put("trip", "a file where a folder should be");
    offer({"file-1"}, "trip/photo.jpg");
    output.filepath = "trip/photo.jpg";
    output.total_bytes = 3;
    ASSERT_TRUE(output.create());
    ASSERT_EQ(output.write("abc", 3, failure), 3u);
    ASSERT_TRUE(output.finish());
    const std::string folder = backup_file_name("trip", 0);
    EXPECT_EQ(read_all(received + folder + "/photo.jpg"), "abc");
    EXPECT_EQ(read_all(received + "trip"), "a file where a folder should be");
    EXPECT_EQ(fileurl("file-1"), "received|" + folder + "|photo.jpg");
    EXPECT_EQ(store.ui().events().at(0)["filepath"].string_value(), folder + "/photo.jpg");
}

TEST_F(OutputStream, FinishFailsWhenNoNameOfTheFolderIsFree) {
    put("trip", "a file where a folder should be");
    for (unsigned attempt = 0; attempt + 1 < folder_name_attempts; ++attempt)
        put(backup_file_name("trip", 0, attempt), "");
    output.filepath = "trip/photo.jpg";
    output.total_bytes = 3;
    ASSERT_TRUE(output.create());
    ASSERT_EQ(output.write("abc", 3, failure), 3u);
    EXPECT_FALSE(output.finish());
    EXPECT_EQ(read_all(received + partial("file-1")), "abc") << "the received bytes stay";
    EXPECT_EQ(read_all(received + "trip"), "a file where a folder should be");
    EXPECT_TRUE(store.ui().events().empty());
    EXPECT_TRUE(output.error.empty());
}

// Everything below a folder, by relative path: each file's bytes, each link's target.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string relative = std::filesystem::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            seen[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            seen[relative] = read_all(it->path().string());
        } else {
            seen[relative] = "folder";
        }
    }
    return seen;
}

// Links planted in the download folder are never followed: one named like the incoming
// file, like a folder of its relative path, or like the partial folder is a name in use,
// and every byte outside the download folder stays as it was. The file arrives under
// the backup-rule name, which the interface is told.
TEST_F(OutputStream, ALinkInTheWayIsANameInUseAndNothingOutsideIsWritten) {
    const std::string outside = store.root() + "/outside/";
    std::filesystem::create_directories(outside + "folder");
    std::ofstream(outside + "target.jpg", std::ios::binary) << "not to be touched";
    std::ofstream(outside + "folder/" + partial_file_name("file-1"), std::ios::binary) << "partial elsewhere";
    std::ofstream(outside + "folder/photo.jpg", std::ios::binary) << "nor this";
    const struct {
        const char* name;
        std::string link;  // in the download folder
        std::string to;
        std::string filepath;
        std::string landed;  // relative to the download folder
    } cases[] = {
        {"like the file", "photo.jpg", outside + "target.jpg", "photo.jpg", backup_file_name("photo.jpg", 9)},
        {"dangling, like the file", "photo.jpg", outside + "gone.jpg", "photo.jpg", backup_file_name("photo.jpg", 9)},
        {"like a folder", "trip", outside + "folder", "trip/photo.jpg", backup_file_name("trip", 0) + "/photo.jpg"},
        {"like the partial folder", ".mesk_partial", outside + "folder", "photo.jpg", "photo.jpg"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(received);
        std::filesystem::create_directories(received);
        store.exec("delete from files_to_receive");
        std::filesystem::create_symlink(c.to, received + c.link);
        const auto before = snapshot(outside);
        const std::string id = "file-" + std::to_string(++n);
        offer({id}, c.filepath);
        winrt_file_output out;
        out.file_id = id;
        out.chat_id = "chat-1";
        out.filepath = c.filepath;
        out.total_bytes = 9;
        ASSERT_TRUE(out.create());
        ASSERT_EQ(out.write("new bytes", 9, failure), 9u);
        ASSERT_TRUE(out.finish());
        EXPECT_EQ(read_all(received + c.landed), "new bytes");
        EXPECT_EQ(snapshot(outside), before) << "written through the link";
        EXPECT_EQ(std::filesystem::read_symlink(received + c.link), c.to) << "the link itself stays";
        EXPECT_EQ(store.ui().events().back()["filepath"].string_value(), c.landed);
    }
}

// Each name within what the file system allows, and the whole path, the longest backup
// name included: checked before anything is fetched.
TEST_F(OutputStream, APathLongerThanTheFileSystemTakesIsToldBeforeAnything) {
    std::string deep;
    while (received.size() + deep.size() < 4000) deep += std::string(100, 'd') + "/";
    const struct {
        std::string filepath;
        bool fits;
    } cases[] = {
        {"photo.jpg", true},
        {std::string(180, 'n') + ".jpg", true},
        {deep + "photo.jpg", false},
        // Fits under its own name, not under the backup-rule name it may need.
        {deep.substr(0, 4095 - received.size() - 15) + "photo.jpg", false},
    };
    for (const auto& c : cases) {
        output.filepath = safe_relative_path(c.filepath);
        const std::string problem = output.path_problem();
        EXPECT_EQ(problem.empty(), c.fits) << c.filepath.size() << ": " << problem;
        if (!c.fits) {
            EXPECT_EQ(problem.rfind(transfer_error::path_too_long, 0), 0u) << problem;
        }
    }
}

TEST_F(OutputStream, DiscardDeletesTheOpenedFile) {
    put(partial("file-1"), "stale");
    ASSERT_TRUE(output.create());
    EXPECT_TRUE(output.discard());
    EXPECT_FALSE(exists(partial("file-1")));
    EXPECT_TRUE(output.discard()) << "nothing left to delete";
}

}  // namespace
}  // namespace vandrel
