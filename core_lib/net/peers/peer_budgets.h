// What a peer may make this device keep: its chats, mirrored notifications and offers
// each spend from two budgets, the device's (by the key its connection showed) and its
// address group's (address_group, peer_address.h), in requests and in bytes kept
// (limits::request_budget). A request either budget cannot pay is refused and costs
// neither, so a flood spends only the flooder's own budgets: an honest peer with its
// own key and address keeps all of its. The table of budgets is bounded
// (limits::budget_entries): a budget refilled full is the same as none and goes first,
// then the one with the most left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/peers/request_origin.h"

namespace vandrel {

enum class budget_kind { chats, notifications, offers };

using budget_clock = std::chrono::steady_clock;

// The budget of a device of that kind, or (`group`) of an address group: group budgets
// are limits::group_budget_share times larger.
limits::request_budget budget_rule(budget_kind kind, bool group);

// What one device or group has left of one kind, as of `at`.
struct budget_bucket {
    budget_kind kind = budget_kind::chats;
    bool group = false;
    double requests = 0;
    double bytes = 0;
    budget_clock::time_point at{};
};

// A new bucket holds its rule's whole burst and hour of bytes.
budget_bucket full_bucket(budget_kind kind, bool group, budget_clock::time_point now);
// Adds what the time since the bucket's `at` gives back, up to full, and moves `at` on.
void refill(budget_bucket& bucket, budget_clock::time_point now);
// Whether the bucket, refilled, holds as much as a new one.
bool is_full(budget_bucket bucket, budget_clock::time_point now);

// Budgets by kind and by device key or address group. Plain state: its owner guards it.
struct peer_budget_table {
    std::map<std::string, budget_bucket> buckets;
};

// Takes one request and `bytes` from the budget of the device that showed `key` and from
// that of `group`, both or neither ("" for either: that budget is not asked). False,
// with nothing taken, when either has too little left. The table keeps at most
// `max_entries` budgets.
bool take_budget(peer_budget_table& table, budget_kind kind, const std::string& key, const std::string& group,
                 std::uint64_t bytes, budget_clock::time_point now, std::size_t max_entries = limits::budget_entries);

// The running core's budgets.
struct peer_budgets {
    static constexpr const char* part_name = "peer budgets";
    std::mutex mutex;
    peer_budget_table table;
};

// take_budget for a request from the origin (its key, the group of its address) now.
bool spend_peer_budget(budget_kind kind, const request_origin& origin, std::uint64_t bytes);

}  // namespace vandrel
