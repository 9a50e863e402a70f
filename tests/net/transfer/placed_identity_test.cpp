// A placed file is known by what it is: its inode number is not enough, a record from
// before its rename allows the rename's change and no other, and a record an older
// version kept proves nothing.
#include "core_lib/net/transfer/placed_identity.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_store.h"
#include "tests/support/test_files.h"

namespace vandrel {
namespace {

placed_identity placed_file(bool named) {
    placed_identity identity;
    identity.device = 2049;
    identity.inode = 1234;
    identity.size = 6000;
    identity.modified_ns = 1'700'000'000'000'000'000;
    identity.changed_ns = identity.modified_ns + 5'000'000;
    identity.born_ns = identity.modified_ns - 9'000'000;
    identity.named = named;
    return identity;
}

TEST(PlacedIdentity, OnlyTheFilePlacedIsIt) {
    struct identity_case {
        const char* what;
        bool named;  // recorded once the file had its name
        void (*change)(placed_identity&);
        bool is_it;
    };
    const identity_case cases[] = {
        {"unchanged", true, [](placed_identity&) {}, true},
        {"unchanged, recorded before its rename", false, [](placed_identity&) {}, true},
        {"renamed since a record before the rename", false, [](placed_identity& f) { f.changed_ns += 1000; }, true},
        {"changed since a record under its name", true, [](placed_identity& f) { f.changed_ns += 1000; }, false},
        {"a change time before the one recorded", false, [](placed_identity& f) { f.changed_ns -= 1; }, false},
        {"rewritten in place a minute after a record before the rename, its times put back", false,
         [](placed_identity& f) { f.changed_ns += 60'000'000'000; }, false},
        {"another inode", true, [](placed_identity& f) { f.inode += 1; }, false},
        {"another device", true, [](placed_identity& f) { f.device += 1; }, false},
        {"its number taken by a new file born since", false,
         [](placed_identity& f) {
             f.born_ns += 1'000'000'000;
             f.changed_ns += 1'000'000'000;
         },
         false},
        {"rewritten in place to its size", false,
         [](placed_identity& f) {
             f.modified_ns += 1'000'000;
             f.changed_ns += 1'000'000;
         },
         false},
        {"cut short", false, [](placed_identity& f) { f.size -= 1; }, false},
    };
    for (const identity_case& c : cases) {
        placed_identity found = placed_file(true);
        c.change(found);
        EXPECT_EQ(is_placed_file(placed_file(c.named), found), c.is_it) << c.what;
    }
    // Where the file system keeps no birth time, the other times still tell.
    placed_identity unborn = placed_file(false);
    unborn.born_ns = 0;
    placed_identity rewritten = unborn;
    rewritten.modified_ns += 1;
    EXPECT_TRUE(is_placed_file(unborn, unborn));
    EXPECT_FALSE(is_placed_file(unborn, rewritten));
}

// A record before the rename allows the change time of a rename that came as late as the
// record of its name may keep it waiting, counted from its measure, and none after.
TEST(PlacedIdentity, ARecordBeforeTheRenameAllowsOnlyTheMomentTheRenameCouldTake) {
    placed_identity before = placed_file(false);
    before.measured_ns = before.changed_ns + 3'000'000'000;  // its last write 3 s before its measure
    placed_identity found = placed_file(true);
    found.changed_ns = before.measured_ns + rename_change_bound_ns;
    EXPECT_TRUE(is_placed_file(before, found));
    found.changed_ns += 1;
    EXPECT_FALSE(is_placed_file(before, found));
    // A record of an older version, measured at no known time: from its change time.
    before.measured_ns = 0;
    found.changed_ns = before.changed_ns + rename_change_bound_ns;
    EXPECT_TRUE(is_placed_file(before, found));
    found.changed_ns += 1;
    EXPECT_FALSE(is_placed_file(before, found));
}

TEST(PlacedIdentity, TheStoredTextGivesTheSameIdentityAndNothingElseGivesOne) {
    for (const bool named : {false, true}) {
        placed_identity identity = placed_file(named);
        identity.measured_ns = identity.changed_ns + 7;
        const std::optional<placed_identity> read = identity_from_text(identity_text(identity));
        ASSERT_TRUE(read);
        EXPECT_TRUE(is_placed_file(identity, *read));
        EXPECT_EQ(read->named, named);
        EXPECT_EQ(identity_text(*read), identity_text(identity));
        EXPECT_EQ(read->measured_ns, identity.measured_ns);
    }
    // An older record, without its measure time, reads with none.
    const std::optional<placed_identity> older = identity_from_text("2049:1234:6000:1:2:3:0");
    ASSERT_TRUE(older);
    EXPECT_EQ(older->changed_ns, 2);
    EXPECT_EQ(older->measured_ns, 0);
    for (const char* text :
         {"", "2049:1234", "2049:1234:6000:1:2:3", "2049:1234:6000:1:2:3:2", "2049:1234:6000:1:2:x:1",
          "2049:1234:6000:1:2:3:1:", "2049:1234:6000:1:2:3:1:x", "2049:1234:6000:1:2:3:1:4:5", "-1:1234:6000:1:2:3:1"})
        EXPECT_FALSE(identity_from_text(text)) << text;
}

// Measured on disk: a rename keeps the file and moves its change time; the same bytes
// saved in place keep its inode number and are another file all the same.
class PlacedIdentityOnDisk : public testing::StoreTest {};

TEST_F(PlacedIdentityOnDisk, AFileIsKnownAfterItsRenameAndNotOnceRewrittenInPlace) {
    const std::string folder = store.root() + "/";
    testing::write_file(folder + "incoming", "placed bytes");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::optional<placed_identity> before = identity_in(dir, "incoming");
    ASSERT_TRUE(before);
    before->named = false;
    ASSERT_EQ(std::rename((folder + "incoming").c_str(), (folder + "placed").c_str()), 0);
    const std::optional<placed_identity> named = identity_in(dir, "placed");
    ASSERT_TRUE(named);
    EXPECT_TRUE(is_placed_file(*before, *named));
    EXPECT_TRUE(is_placed_file(*named, *identity_in(dir, "placed")));
    EXPECT_FALSE(identity_in(dir, "incoming"));

    testing::save_in_place(folder + "placed", "other  bytes");
    const std::optional<placed_identity> rewritten = identity_in(dir, "placed");
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(rewritten->inode, named->inode);
    EXPECT_FALSE(is_placed_file(*named, *rewritten));
    EXPECT_FALSE(is_placed_file(*before, *rewritten));
    ::close(dir);
}

}  // namespace
}  // namespace vandrel
