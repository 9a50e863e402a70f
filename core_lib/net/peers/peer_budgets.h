// What a peer may make this device keep: its chats, mirrored notifications and offers
// each spend from budgets (limits::request_budget), in requests and in bytes kept. A
// known peer (known_peers.h) spends from its device's own budget alone (by the key its
// connection showed). A stranger spends from its own, from its address group's
// (address_group, peer_address.h) and from the one all strangers share; its own starts
// with a share (first_share_of), not with a full hour. A host that showed
// no key spends from its group's. A request that any of its budgets cannot pay is
// refused and costs none of them, so a flood spends only the flooder's own budgets and
// the strangers': a known peer keeps all of its. The table of budgets is bounded
// (limits::budget_entries): a budget refilled full is the same as none and goes first,
// then the one with the most left; the strangers' budgets are never forgotten.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/budget_clock.h"
#include "core_lib/net/peers/request_origin.h"

namespace vandrel {

enum class budget_kind { chats, notifications, offers };

// Whose budget: a known peer's device, a stranger's device, an address group, or all
// strangers together.
enum class budget_holder { known, stranger, group, strangers };

// The budget of that kind for that holder: a known peer's is the peer budget, a group's
// limits::group_budget_share times that; the strangers' is limits::strangers_*_budget, a
// stranger's 1/limits::stranger_shares of it.
limits::request_budget budget_rule(budget_kind kind, budget_holder holder);

// What one holder has left of one kind, as of `at`.
struct budget_bucket {
    budget_kind kind = budget_kind::chats;
    budget_holder holder = budget_holder::known;
    double requests = 0;
    double bytes = 0;
    budget_clock::time_point at{};
};

// The part of its own a new stranger's bucket of the kind starts with: 1/this.
unsigned first_share_of(budget_kind kind);
// A new bucket holds its rule's whole burst and hour of bytes; a stranger's holds
// 1/first_share_of(kind) of them.
budget_bucket new_bucket(budget_kind kind, budget_holder holder, budget_clock::time_point now);
// Adds what the time since the bucket's `at` gives back, up to full, and moves `at` on.
void refill(budget_bucket& bucket, budget_clock::time_point now);
// Whether the bucket, refilled, holds its rule's whole burst and hour.
bool is_full(budget_bucket bucket, budget_clock::time_point now);

// Budgets by kind and by device key or address group, and the strangers' by kind. Plain
// state: its owner guards it.
struct peer_budget_table {
    std::map<std::string, budget_bucket> buckets;
    std::array<std::optional<budget_bucket>, 3> strangers;
};

// Who pays for a request: the key its connection showed ("" for none), whether that is
// a known peer's, and the group of its address ("" when none is asked).
struct budget_payer {
    std::string key;
    bool known = false;
    std::string group;
};

// Takes one request and `bytes` from every budget the payer spends from, or from none:
// false, with nothing taken, when one has too little left. The table keeps at most
// `max_entries` budgets of devices and groups.
bool take_budget(peer_budget_table& table, budget_kind kind, const budget_payer& payer, std::uint64_t bytes,
                 budget_clock::time_point now, std::size_t max_entries = limits::budget_entries);

// The running core's budgets.
struct peer_budgets {
    static constexpr const char* part_name = "peer budgets";
    std::mutex mutex;
    peer_budget_table table;
};

// take_budget for a request from the origin (its key, known or not, the group of its
// address) now, on the budgets' clock (budget_clock.h).
bool spend_peer_budget(budget_kind kind, const request_origin& origin, std::uint64_t bytes);

}  // namespace vandrel
