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

// Fields of any bytes, "|" and "%" included, make a path that is valid UTF-8 and splits
// back into those very bytes; fields that need no escape keep the plain form.
TEST(StoragePathFields, FieldsOfAnyBytesSplitBackWhole) {
    const struct {
        storage_path_fields fields;
        std::string path;
    } cases[] = {
        {{"tok", "2024/trip", "a b%.jpg"}, "tok|2024/trip|a b%.jpg"},
        {{"tok", "", "caf\xE9.txt"}, "%tok||caf%E9.txt"},
        {{"tok", "tr\xEFp/sub", "x|y%.txt"}, "%tok|tr%EFp/sub|x%7Cy%25.txt"},
        {{"tok", "d\xC3\xA9j\xC3\xA0", "\xFF\xC3\xA9"}, "%tok|d\xC3\xA9j\xC3\xA0|%FF\xC3\xA9"},
        // A token that begins with the mark is written escaped, or it would lose the mark.
        {{"%tok", "a", "b"}, "%%tok|a|b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(join_storage_path(c.fields), c.path);
        const auto split = split_storage_path(c.path);
        ASSERT_TRUE(split);
        EXPECT_EQ(split->token, c.fields.token);
        EXPECT_EQ(split->relid, c.fields.relid);
        EXPECT_EQ(split->name, c.fields.name);
    }
    // An escape of lower-case digits reads the same; one that is cut short or not hex names nothing.
    const auto lower = split_storage_path("%tok||caf%e9.txt");
    ASSERT_TRUE(lower);
    EXPECT_EQ(lower->name, "caf\xE9.txt");
    for (const char* none : {"%tok||a%", "%tok||a%4", "%tok||a%GZ", "%tok|%|a"})
        EXPECT_FALSE(split_storage_path(none)) << none;
}

// The name a receiver is offered is readable whatever bytes the file's name holds.
TEST(StoragePathFields, ANameOfAnyBytesIsShownReadable) {
    EXPECT_EQ(file_name_of_storage_path("%tok|tr%EFp|caf%E9.txt"), "caf\xEF\xBF\xBD.txt");
    EXPECT_EQ(file_name_of_storage_path("%tok||x%7Cy.txt"), "x|y.txt");
    EXPECT_EQ(file_name_of_storage_path("/media/stick/caf\xE9.txt"), "caf\xEF\xBF\xBD.txt");
}

}  // namespace
}  // namespace vandrel
