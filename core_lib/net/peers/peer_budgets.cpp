#include "core_lib/net/peers/peer_budgets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core_lib/foundation/current.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/store/known_peers.h"

namespace vandrel {

namespace {

double byte_capacity(const limits::request_budget& rule) { return static_cast<double>(rule.bytes_per_hour); }

std::string entry_name(budget_kind kind, budget_holder holder, const std::string& who) {
    const char* kinds[] = {"chats", "notifications", "offers"};
    const char* holders[] = {"|key|", "|stranger|", "|group|", "|strangers|"};
    return std::string(kinds[static_cast<int>(kind)]) + holders[static_cast<int>(holder)] + who;
}

// How much of its whole the bucket holds, both halves together (0 to 2).
double share_left(const budget_bucket& bucket) {
    const limits::request_budget rule = budget_rule(bucket.kind, bucket.holder);
    return bucket.requests / rule.request_burst + bucket.bytes / byte_capacity(rule);
}

// Room for `needed` more budgets: full ones go first (they are the same as none), then
// those with the most left.
void make_room(peer_budget_table& table, std::size_t needed, std::size_t max_entries, budget_clock::time_point now) {
    if (table.buckets.size() + needed <= max_entries) return;
    std::erase_if(table.buckets, [now](const auto& entry) { return is_full(entry.second, now); });
    while (!table.buckets.empty() && table.buckets.size() + needed > max_entries) {
        auto most = table.buckets.begin();
        for (auto it = table.buckets.begin(); it != table.buckets.end(); ++it) {
            refill(it->second, now);
            if (share_left(it->second) > share_left(most->second)) most = it;
        }
        table.buckets.erase(most);
    }
}

}  // namespace

limits::request_budget budget_rule(budget_kind kind, budget_holder holder) {
    if (holder == budget_holder::strangers || holder == budget_holder::stranger) {
        limits::request_budget rule = kind == budget_kind::chats           ? limits::strangers_chat_budget
                                      : kind == budget_kind::notifications ? limits::strangers_notification_budget
                                                                           : limits::strangers_offer_budget;
        if (holder == budget_holder::stranger) {
            rule.requests_per_second /= limits::stranger_shares;
            rule.request_burst /= limits::stranger_shares;
            rule.bytes_per_hour /= limits::stranger_shares;
        }
        return rule;
    }
    limits::request_budget rule = kind == budget_kind::chats           ? limits::chat_budget
                                  : kind == budget_kind::notifications ? limits::notification_budget
                                                                       : limits::offer_budget;
    if (holder == budget_holder::group) {
        rule.requests_per_second *= limits::group_budget_share;
        rule.request_burst *= limits::group_budget_share;
        rule.bytes_per_hour *= limits::group_budget_share;
    }
    return rule;
}

unsigned first_share_of(budget_kind kind) {
    return kind == budget_kind::offers ? limits::stranger_first_offer_share : limits::stranger_first_share;
}

budget_bucket new_bucket(budget_kind kind, budget_holder holder, budget_clock::time_point now) {
    const limits::request_budget rule = budget_rule(kind, holder);
    const double part = holder == budget_holder::stranger ? 1.0 / first_share_of(kind) : 1.0;
    return budget_bucket{kind, holder, rule.request_burst * part, byte_capacity(rule) * part, now};
}

void refill(budget_bucket& bucket, budget_clock::time_point now) {
    if (now <= bucket.at) return;
    const limits::request_budget rule = budget_rule(bucket.kind, bucket.holder);
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.requests = std::min(rule.request_burst, bucket.requests + seconds * rule.requests_per_second);
    bucket.bytes = std::min(byte_capacity(rule), bucket.bytes + seconds * byte_capacity(rule) / 3600.0);
    bucket.at = now;
}

bool is_full(budget_bucket bucket, budget_clock::time_point now) {
    refill(bucket, now);
    const limits::request_budget rule = budget_rule(bucket.kind, bucket.holder);
    return bucket.requests >= rule.request_burst && bucket.bytes >= byte_capacity(rule);
}

bool take_budget(peer_budget_table& table, budget_kind kind, const budget_payer& payer, std::uint64_t bytes,
                 budget_clock::time_point now, std::size_t max_entries) {
    // The devices' and groups' budgets the payer spends from.
    std::vector<std::pair<budget_holder, const std::string*>> holders;
    if (!payer.key.empty())
        holders.emplace_back(payer.known ? budget_holder::known : budget_holder::stranger, &payer.key);
    if (!payer.group.empty() && !payer.known) holders.emplace_back(budget_holder::group, &payer.group);
    std::vector<std::pair<std::string, budget_bucket>> payers;
    for (const auto& [holder, who] : holders) {
        std::string name = entry_name(kind, holder, *who);
        auto it = table.buckets.find(name);
        budget_bucket bucket = it == table.buckets.end() ? new_bucket(kind, holder, now) : it->second;
        refill(bucket, now);
        payers.emplace_back(std::move(name), bucket);
    }
    // A stranger with a key pays into what all strangers share too.
    std::optional<budget_bucket>& together = table.strangers[static_cast<std::size_t>(kind)];
    const bool shared = !payer.key.empty() && !payer.known;
    budget_bucket strangers = together ? *together : new_bucket(kind, budget_holder::strangers, now);
    refill(strangers, now);
    const auto cost = static_cast<double>(bytes);
    const auto short_of = [cost](const budget_bucket& bucket) { return bucket.requests < 1 || bucket.bytes < cost; };
    // Every one is asked before any pays.
    if (shared && short_of(strangers)) return false;
    for (const auto& payer_bucket : payers) {
        if (short_of(payer_bucket.second)) return false;
    }
    // Taken out while room is made, so that no payer is forgotten for another.
    for (const auto& payer_bucket : payers) table.buckets.erase(payer_bucket.first);
    make_room(table, payers.size(), max_entries, now);
    for (auto& [name, bucket] : payers) {
        bucket.requests -= 1;
        bucket.bytes -= cost;
        table.buckets.emplace(std::move(name), bucket);
    }
    if (shared) {
        strangers.requests -= 1;
        strangers.bytes -= cost;
        together = strangers;
    }
    return true;
}

bool spend_peer_budget(budget_kind kind, const request_origin& origin, std::uint64_t bytes) {
    // Read before the budgets' lock: it may read the store.
    const budget_payer payer{origin.key, is_known_key(origin.key), address_group(origin.name)};
    peer_budgets& budgets = current<peer_budgets>::get();
    std::lock_guard<std::mutex> lock(budgets.mutex);
    const budget_clock::time_point now = budget_now();
    return take_budget(budgets.table, kind, payer, bytes, now);
}

}  // namespace vandrel
