// A stranger whose files make no progress for the wait is taken for its files to be
// given up; an arrival, bytes delivered, or this device holding its files back start its
// time again; strangers no longer seen are forgotten. On the download thread, a stranger
// that stopped serving its files gives them up, told to the interface, while a known
// peer's failed files and what arrived stay.
#include "core_lib/net/transfer/stalled_strangers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "tests/net/transfer/download_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

constexpr budget_clock::duration wait = 30min;

// A look where real time runs with the budgets' clock and asks for no least of its own.
std::vector<std::string> look(stranger_stalls& stalls, const std::vector<stranger_look>& seen,
                              budget_clock::time_point at) {
    return take_stalled(stalls, seen, at, wait, at, 0s);
}

TEST(StalledStrangers, OnlyAStrangerWithoutProgressForTheWaitIsTaken) {
    struct stall_case {
        const char* name;
        stranger_look later;  // what the look at the wait's half saw of "s"
        bool taken;           // at the wait after the first look
    };
    const stall_case cases[] = {
        {"nothing moved", {"s", 10, 0, false}, true},
        {"more files offered", {"s", 20, 0, false}, true},
        {"a file arrived", {"s", 9, 0, false}, false},
        {"bytes came", {"s", 10, 1, false}, false},
        {"its files waited for a slot", {"s", 10, 0, true}, false},
    };
    for (const stall_case& c : cases) {
        SCOPED_TRACE(c.name);
        stranger_stalls stalls;
        const budget_clock::time_point start{};
        EXPECT_TRUE(look(stalls, {{"s", 10, 0, false}}, start).empty());
        EXPECT_TRUE(look(stalls, {c.later}, start + wait / 2).empty());
        const std::vector<std::string> at_wait = look(stalls, {c.later}, start + wait);
        EXPECT_EQ(at_wait, c.taken ? std::vector<std::string>{"s"} : std::vector<std::string>{});
        // Taken once: its time starts again if it is seen again.
        EXPECT_EQ(stalls.count("s"), c.taken ? 0U : 1U);
        // One that moved is taken a whole wait after it, unless this device still holds it back.
        if (!c.taken) {
            const std::vector<std::string> later = look(stalls, {c.later}, start + wait / 2 + wait);
            EXPECT_EQ(later, c.later.waits_turn ? std::vector<std::string>{} : std::vector<std::string>{"s"});
        }
    }
}

TEST(StalledStrangers, StrangersNotSeenAreForgottenAndEachHasItsOwnTime) {
    stranger_stalls stalls;
    const budget_clock::time_point start{};
    EXPECT_TRUE(look(stalls, {{"a", 1, 0, false}, {"b", 1, 0, false}}, start).empty());
    // "b" had its files arrive or go: no longer seen.
    EXPECT_TRUE(look(stalls, {{"a", 1, 0, false}, {"c", 1, 0, false}}, start + 10min).empty());
    EXPECT_EQ(stalls.count("b"), 0U);
    EXPECT_EQ(look(stalls, {{"a", 1, 0, false}, {"b", 1, 0, false}, {"c", 1, 0, false}}, start + wait),
              std::vector<std::string>{"a"});
    EXPECT_EQ(look(stalls, {{"b", 1, 0, false}, {"c", 1, 0, false}}, start + 10min + wait),
              std::vector<std::string>{"c"});
    EXPECT_EQ(look(stalls, {{"b", 1, 0, false}}, start + 2 * wait), std::vector<std::string>{"b"});
}

// A sped-up budget clock passes the wait in no time; files are still given up only once a
// fetch of them could have ended for want of data.
TEST(StalledStrangers, ASpedUpClockStillWaitsAFetchsDeadlineInRealTime) {
    stranger_stalls stalls;
    const budget_clock::time_point start{};
    const std::chrono::steady_clock::time_point real{};
    const auto take = [&](budget_clock::duration budget, std::chrono::steady_clock::duration spent) {
        return take_stalled(stalls, {{"s", 10, 0, false}}, start + budget, wait, real + spent, 30s);
    };
    EXPECT_TRUE(take(0s, 0s).empty());
    EXPECT_TRUE(take(wait, 1s).empty()) << "taken after one real second";
    EXPECT_TRUE(take(2 * wait, 29s).empty());
    EXPECT_EQ(take(3 * wait, 30s), std::vector<std::string>{"s"});
}

// The budgets' clock an hour a second: the wait is half a second.
net_config sped_up() {
    net_config config = testing::quick_timeouts();
    config.budget_clock_rate = 3600;
    return config;
}

class StalledStrangerFiles : public testing::download_fixture {
protected:
    StalledStrangerFiles() : download_fixture(sped_up()) {}
};

TEST_F(StalledStrangerFiles, AStrangerThatStoppedServingGivesItsFilesUpAndAKnownPeerKeepsItsOwn) {
    using testing::a_id;
    using testing::z_id;
    // Peer 0 is known: this device's user wrote to it.
    store.exec("update devices set known = 1 where id = '" + z_id + "'");
    offer("d-a", "a-gone-1", "a1.bin", testing::patterned(100), way::not_found);
    offer("d-a", "a-gone-2", "a2.bin", testing::patterned(100), way::not_found);
    offer("d-a2", "a-whole", "a3.bin", testing::patterned(100));
    offer("d-z", "z-gone", "z1.bin", testing::patterned(100), way::not_found);
    senders["d-z"] = z_id;
    start();
    ASSERT_TRUE(ends_as("a-whole", "complete"));
    ASSERT_TRUE(ends_as("z-gone", "error"));
    ASSERT_TRUE(testing::wait_until([&] { return db_count_strangers_files_to_come("") == 0; }, 20s))
        << "the stranger's files were not given up";
    EXPECT_EQ(status("a-gone-1"), "");
    EXPECT_EQ(status("a-gone-2"), "");
    EXPECT_EQ(status("a-whole"), "complete");
    EXPECT_EQ(status("z-gone"), "error") << "a known peer's file went";
    // Told after the store let them go: its own failures ("remote_file_not_found") may be
    // told first, the give-up last.
    for (const char* id : {"a-gone-1", "a-gone-2"}) {
        const auto told_last = [&] {
            const auto told = events("download_error", id);
            return told.empty() ? std::string() : told.back()["error"].string_value();
        };
        ASSERT_TRUE(testing::wait_until([&] { return told_last() == transfer_error::timed_out; }, 5s))
            << id << " was told last as \"" << told_last() << "\"";
    }
    EXPECT_EQ(store.text("select count(*) from downloads where id = 'd-a'"), "0");
    // Places given up are free for other strangers' offers.
    EXPECT_EQ(db_count_files_to_come({a_id}, ""), 0U);
}

}  // namespace
}  // namespace vandrel
