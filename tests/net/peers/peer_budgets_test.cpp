// The budget rules: bursts and rates, bytes by the hour, each kind its own budget; a
// known peer paying from its own budget alone; a stranger from its own, which starts
// with a share, its address group's and the one all strangers share, all or none; and
// the bounded table.
#include "core_lib/net/peers/peer_budgets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vandrel {
namespace {

using namespace std::chrono_literals;

const budget_clock::time_point start{};

const limits::request_budget chats = limits::chat_budget;
const std::uint64_t chat_hour = chats.bytes_per_hour;
const int chat_burst = static_cast<int>(chats.request_burst);
const int group_burst = chat_burst * static_cast<int>(limits::group_budget_share);
const limits::request_budget stranger_chats = budget_rule(budget_kind::chats, budget_holder::stranger);
const std::uint64_t first_share = stranger_chats.bytes_per_hour / limits::stranger_first_share;
const int first_requests = static_cast<int>(stranger_chats.request_burst / limits::stranger_first_share);
const auto strangers_hour = limits::strangers_chat_budget.bytes_per_hour;

// One request of a budget case: when it comes, from which key (known or a stranger's)
// and group, what it keeps, and whether it is taken.
struct step {
    budget_clock::duration at;
    std::string key;
    bool known;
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

// Strangers `first` to `last`, each with a key and a group of its own, each asking for
// its first share of bytes at once.
std::vector<step> strangers_at_once(int first, int last, bool taken) {
    std::vector<step> steps;
    for (int i = first; i <= last; ++i)
        steps.push_back({0s, "s" + std::to_string(i), false, "g" + std::to_string(i), first_share, taken});
    return steps;
}

// Strangers with keys of their own at the group "g", each spending its first requests,
// until they spent `requests` in all.
std::vector<step> group_of_strangers(int requests) {
    std::vector<step> steps;
    for (int i = 0; requests > 0; ++i) {
        const int now = std::min(requests, first_requests);
        steps.push_back({0s, "k" + std::to_string(i), false, "g", 1, true, now});
        requests -= now;
    }
    return steps;
}

std::vector<step> joined(std::vector<std::vector<step>> parts) {
    std::vector<step> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(PeerBudgets, KnownPeersAndStrangers) {
    const int per_second = static_cast<int>(chats.requests_per_second);
    const int notice_burst = static_cast<int>(limits::notification_budget.request_burst);
    const auto shares_in_pool = static_cast<int>(strangers_hour / first_share);
    // Each file as an offer counts it: its row, a 64-digit id, a short name and a size.
    const std::uint64_t offer_of_a_thousand_files = limits::files_per_request * (limits::kept_row_bytes + 64 + 24);
    const budget_case cases[] = {
        {"a known peer: a burst at once, then the rate",
         budget_kind::chats,
         {{0s, "k", true, "g", 1, true, chat_burst},
          {0s, "k", true, "g", 1, false},
          {1s, "k", true, "g", 1, true, per_second},
          {1s, "k", true, "g", 1, false}}},
        {"a known peer: an hour of bytes at once, then what the time gives back",
         budget_kind::chats,
         {{0s, "k", true, "g", chat_hour / 4, true, 4},
          {10s, "k", true, "g", chat_hour / 4, false},
          {901s, "k", true, "g", chat_hour / 4, true},
          {901s, "k", true, "g", 4096, false}}},
        {"a request larger than a whole budget never passes",
         budget_kind::chats,
         {{0s, "k", true, "g", chat_hour + 1, false}, {0s, "k", true, "g", chat_hour, true}}},
        {"a refused request costs nothing: the rest still fits",
         budget_kind::chats,
         {{0s, "k", true, "g", chat_hour - 10, true},
          {0s, "k", true, "g", 100, false, 20},
          {0s, "k", true, "g", 10, true}}},
        {"a new stranger starts with a share of an hour, not a full one",
         budget_kind::chats,
         {{0s, "s", false, "g", 1, true, first_requests},
          {0s, "s", false, "g", 1, false},
          {0s, "t", false, "h", first_share, true},
          {0s, "t", false, "h", 1, false},
          {0s, "u", false, "i", first_share + 1, false}}},
        // Offers keep no more than the files to come allow, and a first folder sent to a
        // device is from a stranger to it: that many files are offered at once.
        {"a new stranger offers all the files it may have to come at once",
         budget_kind::offers,
         {{0s, "s", false, "g", offer_of_a_thousand_files, true,
           static_cast<int>(limits::stranger_files_to_come / limits::files_per_request)}}},
        {"strangers share one budget: past it none is served, a known peer is", budget_kind::chats,
         joined({strangers_at_once(1, shares_in_pool, true),
                 strangers_at_once(shares_in_pool + 1, shares_in_pool + 2, false),
                 {{0s, "known", true, "g1", std::uint64_t{64} * 1024, true, 10},
                  // What an hour gives back, a stranger at a time.
                  {900s, "late", false, "late", strangers_hour / 4, false},
                  {900s, "late", false, "late", first_share, true}}})},
        {"the group pays for all its strangers", budget_kind::chats,
         joined({group_of_strangers(group_burst),
                 {{0s, "last", false, "g", 1, false}, {0s, "last", false, "other", 1, true}}})},
        {"strangers that spent their group's budget leave a known peer there all of its own", budget_kind::chats,
         joined({group_of_strangers(group_burst),
                 {{0s, "known", true, "g", 1, true, chat_burst}, {0s, "known", true, "g", 1, false}}})},
        {"a stranger made known has a whole budget of its own",
         budget_kind::chats,
         {{0s, "k", false, "g", 1, true, first_requests},
          {0s, "k", false, "g", 1, false},
          {0s, "k", true, "g", 1, true, chat_burst}}},
        {"no key: the group alone pays",
         budget_kind::notifications,
         {{0s, "", false, "g", 1, true, notice_burst * static_cast<int>(limits::group_budget_share)},
          {0s, "", false, "g", 1, false}}},
    };
    for (const budget_case& c : cases) {
        SCOPED_TRACE(c.name);
        peer_budget_table table;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const step& s = c.steps[i];
            for (int n = 0; n < s.times; ++n) {
                ASSERT_EQ(take_budget(table, c.kind, {s.key, s.known, s.group}, s.bytes, start + s.at), s.taken)
                    << "step " << i << " (" << s.key << "), request " << n;
            }
        }
    }
}

TEST(PeerBudgets, EachKindHasItsOwnBudget) {
    peer_budget_table table;
    const budget_payer known{"k", true, "g"};
    for (int i = 0; i < chat_burst; ++i) ASSERT_TRUE(take_budget(table, budget_kind::chats, known, 1, start));
    EXPECT_FALSE(take_budget(table, budget_kind::chats, known, 1, start));
    EXPECT_TRUE(take_budget(table, budget_kind::notifications, known, 1, start));
    EXPECT_TRUE(take_budget(table, budget_kind::offers, known, 1, start));
    // The strangers' budget of one kind spent leaves the others'.
    for (int i = 0; table.strangers[0] ? table.strangers[0]->bytes >= static_cast<double>(first_share) : true; ++i)
        ASSERT_TRUE(take_budget(table, budget_kind::chats, {"s" + std::to_string(i), false, "g" + std::to_string(i)},
                                first_share, start));
    EXPECT_FALSE(take_budget(table, budget_kind::chats, {"late", false, "late"}, 1024, start));
    EXPECT_TRUE(take_budget(table, budget_kind::offers, {"late", false, "late"}, 1024, start));
}

TEST(PeerBudgets, AFullTableForgetsFullBudgetsFirstThenThoseWithTheMostLeftNeverTheStrangers) {
    peer_budget_table table;
    constexpr std::size_t size = 4;
    const auto take = [&](const std::string& key, budget_clock::time_point at) {
        return take_budget(table, budget_kind::chats, {key, true, ""}, 1, at, size);
    };
    // "spent" has nearly nothing left, "some" a little more, "once" one request less.
    for (int i = 0; i < chat_burst; ++i) ASSERT_TRUE(take("spent", start));
    for (int i = 0; i < chat_burst / 2; ++i) ASSERT_TRUE(take("some", start));
    ASSERT_TRUE(take("once", start));
    ASSERT_TRUE(take("old", start - 1h));
    ASSERT_EQ(table.buckets.size(), size);

    // "old" has refilled: it goes first.
    ASSERT_TRUE(take("new1", start));
    EXPECT_EQ(table.buckets.size(), size);
    EXPECT_FALSE(take("spent", start)) << "its debt was kept";
    // Then the one with the most left, "once" or "new1" alike: never the spent ones.
    ASSERT_TRUE(take("new2", start));
    EXPECT_EQ(table.buckets.size(), size);
    EXPECT_FALSE(take("spent", start));
    std::size_t kept_some = 0;
    for (const auto& entry : table.buckets) kept_some += entry.first.find("some") != std::string::npos ? 1 : 0;
    EXPECT_EQ(kept_some, 1u);

    // A stranger whose key and group are both new makes room for both; what it spent of
    // the strangers' budget stays spent however many come after it.
    ASSERT_TRUE(take_budget(table, budget_kind::chats, {"new3", false, "g3"}, first_share, start, size));
    EXPECT_EQ(table.buckets.size(), size);
    EXPECT_EQ(table.buckets.count("chats|stranger|new3") + table.buckets.count("chats|group|g3"), 2u);
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(take_budget(table, budget_kind::chats, {"k" + std::to_string(i), true, ""}, 1, start, size));
    ASSERT_TRUE(table.strangers[0]);
    EXPECT_EQ(table.strangers[0]->bytes, static_cast<double>(strangers_hour - first_share));
}

TEST(PeerBudgets, ABudgetRefillsToFullAndNoFurther) {
    budget_bucket bucket = new_bucket(budget_kind::offers, budget_holder::known, start);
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
    // A stranger's chats start with a share and grow to its whole own.
    budget_bucket stranger = new_bucket(budget_kind::chats, budget_holder::stranger, start);
    EXPECT_FALSE(is_full(stranger, start));
    EXPECT_TRUE(is_full(stranger, start + 1h));
}

// Every budget a stranger's largest request needs is one its budgets can pay, in time:
// otherwise it would be told "busy" for ever.
TEST(PeerBudgets, TheLargestRequestsFitTheStrangersBudgets) {
    const std::uint64_t largest_offer =
        limits::peer_body_bytes + limits::files_per_request * (limits::kept_row_bytes + limits::kept_row_bytes);
    for (const auto& [kind, largest] :
         {std::pair{budget_kind::chats, limits::text_chat_bytes + 4 * limits::kept_row_bytes},
          std::pair{budget_kind::notifications, 3 * limits::notification_text_bytes + 4 * limits::kept_row_bytes},
          std::pair{budget_kind::offers, largest_offer}}) {
        for (const budget_holder holder : {budget_holder::stranger, budget_holder::group, budget_holder::strangers})
            EXPECT_GE(budget_rule(kind, holder).bytes_per_hour, largest) << static_cast<int>(kind);
    }
}

}  // namespace
}  // namespace vandrel
