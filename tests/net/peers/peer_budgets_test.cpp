// The budget rules: bursts and rates, bytes by the hour, device and address group paying
// together or not at all, each kind its own budget, and the bounded table.
#include "core_lib/net/peers/peer_budgets.h"

#include <gtest/gtest.h>

#include <vector>

namespace vandrel {
namespace {

using namespace std::chrono_literals;

const budget_clock::time_point start{};

const limits::request_budget chats = limits::chat_budget;
const std::uint64_t chat_hour = chats.bytes_per_hour;
const int chat_burst = static_cast<int>(chats.request_burst);
const int group_burst = chat_burst * static_cast<int>(limits::group_budget_share);

// One request of a budget case: when it comes, from which key and group, what it keeps,
// and whether it is taken.
struct step {
    budget_clock::duration at;
    std::string key;
    std::string group;
    std::uint64_t bytes;
    bool taken;
    int times = 1;  // the same request again and again, at the same moment
};

struct budget_case {
    const char* name;
    budget_kind kind;
    std::vector<step> steps;
};

TEST(PeerBudgets, RequestsAndBytesOfOneKind) {
    const int per_second = static_cast<int>(chats.requests_per_second);
    const int notice_burst = static_cast<int>(limits::notification_budget.request_burst);
    const budget_case cases[] = {
        {"a burst at once, then the rate",
         budget_kind::chats,
         {{0s, "k", "g", 1, true, chat_burst},
          {0s, "k", "g", 1, false},
          {1s, "k", "g", 1, true, per_second},
          {1s, "k", "g", 1, false}}},
        {"an hour of bytes at once, then what the time gives back",
         budget_kind::chats,
         {{0s, "k", "g", chat_hour / 4, true, 4},
          {10s, "k", "g", chat_hour / 4, false},
          {901s, "k", "g", chat_hour / 4, true},
          {901s, "k", "g", 4096, false}}},
        {"a request larger than a whole budget never passes",
         budget_kind::chats,
         {{0s, "k", "g", chat_hour + 1, false}, {0s, "k", "g", chat_hour, true}}},
        {"a refused request costs nothing: the rest still fits",
         budget_kind::chats,
         {{0s, "k", "g", chat_hour - 10, true}, {0s, "k", "g", 100, false, 20}, {0s, "k", "g", 10, true}}},
        {"the group pays for all its devices",
         budget_kind::chats,
         {{0s, "k1", "g", 1, true, chat_burst},
          {0s, "k2", "g", 1, true, group_burst - chat_burst},
          {0s, "k3", "g", 1, false},
          {0s, "k3", "other", 1, true}}},
        {"a device pays wherever it speaks from",
         budget_kind::chats,
         {{0s, "k", "g1", 1, true, chat_burst}, {0s, "k", "g2", 1, false}}},
        {"another device in another group is untouched",
         budget_kind::chats,
         {{0s, "flood", "x", std::uint64_t{64} * 1024, true, chat_burst},
          {0s, "flood", "x", 1, false},
          {0s, "honest", "h", 1, true},
          {0s, "honest", "h", std::uint64_t{64} * 1024, true}}},
        {"no key: the group alone pays",
         budget_kind::notifications,
         {{0s, "", "g", 1, true, notice_burst * static_cast<int>(limits::group_budget_share)},
          {0s, "", "g", 1, false}}},
    };
    for (const budget_case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_budget_table table;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step& s = c.steps[i];
            for (int n = 0; n < s.times; ++n) {
                ASSERT_EQ(take_budget(table, c.kind, s.key, s.group, s.bytes, start + s.at), s.taken)
                    << "step " << i << ", request " << n;
            }
        }
    }
}

TEST(PeerBudgets, EachKindHasItsOwnBudget) {
    peer_budget_table table;
    for (int i = 0; i < chat_burst; ++i) ASSERT_TRUE(take_budget(table, budget_kind::chats, "k", "g", 1, start));
    EXPECT_FALSE(take_budget(table, budget_kind::chats, "k", "g", 1, start));
    EXPECT_TRUE(take_budget(table, budget_kind::notifications, "k", "g", 1, start));
    EXPECT_TRUE(take_budget(table, budget_kind::offers, "k", "g", 1, start));
}

TEST(PeerBudgets, AFullTableForgetsFullBudgetsFirstThenThoseWithTheMostLeft) {
    peer_budget_table table;
    constexpr std::size_t size = 4;
    // "spent" has nearly nothing left, "some" a little more, "once" one request less.
    for (int i = 0; i < chat_burst; ++i)
        ASSERT_TRUE(take_budget(table, budget_kind::chats, "spent", "", 1, start, size));
    for (int i = 0; i < chat_burst / 2; ++i)
        ASSERT_TRUE(take_budget(table, budget_kind::chats, "some", "", 1, start, size));
    ASSERT_TRUE(take_budget(table, budget_kind::chats, "once", "", 1, start, size));
    ASSERT_TRUE(take_budget(table, budget_kind::chats, "old", "", 1, start - 1h, size));
    ASSERT_EQ(table.buckets.size(), size);

    // "old" has refilled: it goes first.
    ASSERT_TRUE(take_budget(table, budget_kind::chats, "new1", "", 1, start, size));
    EXPECT_EQ(table.buckets.size(), size);
    EXPECT_FALSE(take_budget(table, budget_kind::chats, "spent", "", 1, start, size)) << "its debt was kept";
    // Then the one with the most left, "once" or "new1" alike: never the spent ones.
    ASSERT_TRUE(take_budget(table, budget_kind::chats, "new2", "", 1, start, size));
    EXPECT_EQ(table.buckets.size(), size);
    EXPECT_FALSE(take_budget(table, budget_kind::chats, "spent", "", 1, start, size));
    std::size_t kept_some = 0;
    for (const auto& entry : table.buckets) kept_some += entry.first.find("some") != std::string::npos ? 1 : 0;
    EXPECT_EQ(kept_some, 1u);

    // A request whose device and group are both new makes room for both.
    ASSERT_TRUE(take_budget(table, budget_kind::chats, "new3", "g3", 1, start, size));
    EXPECT_EQ(table.buckets.size(), size);
    EXPECT_EQ(table.buckets.count("chats|key|new3") + table.buckets.count("chats|group|g3"), 2u);
}

TEST(PeerBudgets, ABudgetRefillsToFullAndNoFurther) {
    budget_bucket bucket = full_bucket(budget_kind::offers, false, start);
    bucket.requests = 0;
    bucket.bytes = 0;
    EXPECT_FALSE(is_full(bucket, start + 10min));
    EXPECT_TRUE(is_full(bucket, start + 1h));
    refill(bucket, start + 5h);
    EXPECT_EQ(bucket.requests, limits::offer_budget.request_burst);
    EXPECT_EQ(bucket.bytes, static_cast<double>(limits::offer_budget.bytes_per_hour));
    // Time that runs back gives nothing.
    refill(bucket, start);
    EXPECT_EQ(bucket.at, start + 5h);
}

}  // namespace
}  // namespace vandrel
