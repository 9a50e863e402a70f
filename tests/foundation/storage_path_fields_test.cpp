#include "core_lib/foundation/storage_path_fields.h"

#include <gtest/gtest.h>

#include <string>

namespace vandrel {
namespace {

// A storage path's file is called by its name field alone; any other text by what
// follows its last separator.
TEST(StoragePathFields, AFileIsCalledByItsOwnName) {
    const struct {
        std::string path;
        std::string name;
    } cases[] = {
        {"8ecbab0c7b0||dot.png", "dot.png"},
        {"tok|2024/trip|a b.jpg", "a b.jpg"},
        {"tok|2024\\trip|x.txt", "x.txt"},
        {"tok||", ""},
        {"/home/me/notes.txt", "notes.txt"},
        {"C:\\files\\notes.txt", "notes.txt"},
        {"tok|one|two|three", "tok|one|two|three"},  // no storage path: four fields
        {"a|b/c", "c"},                              // nor two
    };
    for (const auto& c : cases) EXPECT_EQ(file_name_of_storage_path(c.path), c.name) << c.path;
}

TEST(StoragePathFields, SplitAndJoinAreOneReading) {
    const auto fields = split_storage_path("tok|2024/trip|a.jpg");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->token, "tok");
    EXPECT_EQ(fields->relid, "2024/trip");
    EXPECT_EQ(fields->name, "a.jpg");
    EXPECT_EQ(join_storage_path(*fields), "tok|2024/trip|a.jpg");
    for (const char* none : {"", "tok|a.jpg", "tok|a|b|c.jpg"}) EXPECT_FALSE(split_storage_path(none)) << none;
}

}  // namespace
}  // namespace vandrel
