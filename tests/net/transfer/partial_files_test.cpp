#include "core_lib/net/transfer/partial_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/text_utils.h"
#include "tests/support/file_platform.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST(PartialFiles, OneNamePerFileIdWhateverTheCaseOfItsLetters) {
    const std::string lower = partial_file_name("abc");
    EXPECT_EQ(lower.size(), 64u);
    EXPECT_EQ(lower, partial_file_name("abc")) << "the same id finds the same file again";
    EXPECT_NE(to_lower(lower), to_lower(partial_file_name("ABC"))) << "a file system without case tells them apart";
    EXPECT_EQ(lower.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(partial_file_in("/r/", "abc"), "/r/.mesk_partial/" + lower);
}

TEST(PartialFiles, WhereADownloadResumes) {
    const std::string own = partial_file_name("file-1");
    const std::optional<std::string> none;
    const struct {
        const char* what;
        std::optional<std::string> partial_name;
        std::uint64_t partial_bytes;
        std::optional<std::uint64_t> placed_bytes;
        std::uint64_t expected;
        resume_kind kind;
        std::uint64_t offset;
    } cases[] = {
        {"nothing on disk", none, 0, std::nullopt, 4000, resume_kind::from_start, 0},
        {"a part of it", own, 1000, std::nullopt, 4000, resume_kind::from_partial, 1000},
        {"an empty partial file", own, 0, std::nullopt, 4000, resume_kind::from_partial, 0},
        {"all of it, not yet placed", own, 4000, std::nullopt, 4000, resume_kind::from_partial, 4000},
        {"more than the file", own, 5000, std::nullopt, 4000, resume_kind::start_over, 0},
        {"another file id's", partial_file_name("file-2"), 1000, std::nullopt, 4000, resume_kind::from_start, 0},
        {"a name that differs in case", upper(own), 1000, std::nullopt, 4000, resume_kind::from_start, 0},
        {"a received file's name", std::string("photo.jpg.tmp.jpg"), 1000, std::nullopt, 4000, resume_kind::from_start,
         0},
        {"placed whole", none, 0, 4000, 4000, resume_kind::already_placed, 4000},
        {"placed whole, empty", none, 0, 0, 0, resume_kind::already_placed, 0},
        {"placed at another size", none, 0, 3999, 4000, resume_kind::from_start, 0},
        {"placed, with its partial file still there", own, 4000, 4000, 4000, resume_kind::from_partial, 4000},
        {"placed, beside another id's partial file", partial_file_name("file-2"), 10, 4000, 4000,
         resume_kind::from_start, 0},
    };
    for (const auto& c : cases) {
        partial_on_disk disk;
        disk.partial_name = c.partial_name;
        disk.partial_bytes = c.partial_bytes;
        disk.placed_bytes = c.placed_bytes;
        const resume_point point = resume_point_for(disk, "file-1", c.expected);
        EXPECT_EQ(point.kind, c.kind) << c.what;
        EXPECT_EQ(point.offset, c.offset) << c.what;
    }
}

// Partial files go by their file id; the partial folder goes once empty; a link where
// the partial folder should be is never entered, and a partial folder under the
// backup-rule name beside it is the one used.
class PartialFilesOnDisk : public testing::StoreTest {};

TEST_F(PartialFilesOnDisk, PartialFilesGoWithTheirFolderOnceItIsEmpty) {
    const auto files = testing::install_file_platform(store.root() + "/files");
    const std::string received = files->received_folder();
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(std::filesystem::path(received + name).parent_path());
        std::ofstream(received + name, std::ios::binary) << bytes;
    };
    put(".mesk_partial/" + partial_file_name("f-1"), "one");
    put(".mesk_partial/" + partial_file_name("f-2"), "two");
    remove_partial_files({{"f-1", "a.bin", "d"}, {"f-9", "nothing here.bin", "d"}});
    EXPECT_FALSE(std::filesystem::exists(received + ".mesk_partial/" + partial_file_name("f-1")));
    EXPECT_TRUE(std::filesystem::exists(received + ".mesk_partial/" + partial_file_name("f-2")));
    remove_partial_files({{"f-2", "sub/b.bin", "d"}});
    EXPECT_FALSE(std::filesystem::exists(received + ".mesk_partial"));

    const std::string outside = store.root() + "/outside/";
    std::filesystem::create_directories(outside);
    std::ofstream(outside + partial_file_name("f-3"), std::ios::binary) << "outside";
    std::filesystem::create_symlink(outside, received + ".mesk_partial");
    const std::string beside = backup_file_name(".mesk_partial", 0);
    EXPECT_EQ(partial_file_in(received, "f-3"), received + beside + "/" + partial_file_name("f-3"));
    put(beside + "/" + partial_file_name("f-3"), "three");
    remove_partial_files({{"f-3", "c.bin", "d"}});
    EXPECT_EQ(std::filesystem::read_symlink(received + ".mesk_partial"), outside);
    EXPECT_TRUE(std::filesystem::exists(outside + partial_file_name("f-3"))) << "removed through the link";
    EXPECT_FALSE(std::filesystem::exists(received + beside));
}

}  // namespace
}  // namespace vandrel
