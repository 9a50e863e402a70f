#include "core_lib/net/transfer/partial_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "core_lib/foundation/text_utils.h"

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

}  // namespace
}  // namespace vandrel
