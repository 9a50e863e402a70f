#include "core_lib/net/peers/peer_budgets.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core_lib/foundation/current.h"
#include "core_lib/net/base/peer_address.h"

namespace vandrel {

namespace {

double byte_capacity(const limits::request_budget& rule) { return static_cast<double>(rule.bytes_per_hour); }

std::string entry_name(budget_kind kind, bool group, const std::string& who) {
    const char* kinds[] = {"chats", "notifications", "offers"};
    return std::string(kinds[static_cast<int>(kind)]) + (group ? "|group|" : "|key|") + who;
}

// How much of its whole the bucket holds, both halves together (0 to 2).
double share_left(const budget_bucket& bucket) {
    const limits::request_budget rule = budget_rule(bucket.kind, bucket.group);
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

limits::request_budget budget_rule(budget_kind kind, bool group) {
    limits::request_budget rule = kind == budget_kind::chats           ? limits::chat_budget
                                  : kind == budget_kind::notifications ? limits::notification_budget
                                                                       : limits::offer_budget;
    if (group) {
        rule.requests_per_second *= limits::group_budget_share;
        rule.request_burst *= limits::group_budget_share;
        rule.bytes_per_hour *= limits::group_budget_share;
    }
    return rule;
}

budget_bucket full_bucket(budget_kind kind, bool group, budget_clock::time_point now) {
    const limits::request_budget rule = budget_rule(kind, group);
    return budget_bucket{kind, group, rule.request_burst, byte_capacity(rule), now};
}

void refill(budget_bucket& bucket, budget_clock::time_point now) {
    if (now <= bucket.at) return;
    const limits::request_budget rule = budget_rule(bucket.kind, bucket.group);
    const double seconds = std::chrono::duration<double>(now - bucket.at).count();
    bucket.requests = std::min(rule.request_burst, bucket.requests + seconds * rule.requests_per_second);
    bucket.bytes = std::min(byte_capacity(rule), bucket.bytes + seconds * byte_capacity(rule) / 3600.0);
    bucket.at = now;
}

bool is_full(budget_bucket bucket, budget_clock::time_point now) {
    refill(bucket, now);
    const limits::request_budget rule = budget_rule(bucket.kind, bucket.group);
    return bucket.requests >= rule.request_burst && bucket.bytes >= byte_capacity(rule);
}

bool take_budget(peer_budget_table& table, budget_kind kind, const std::string& key, const std::string& group,
                 std::uint64_t bytes, budget_clock::time_point now, std::size_t max_entries) {
    std::vector<std::pair<std::string, budget_bucket>> payers;
    for (const auto& [who, is_group] : {std::pair{&key, false}, std::pair{&group, true}}) {
        if (who->empty()) continue;
        std::string name = entry_name(kind, is_group, *who);
        auto it = table.buckets.find(name);
        budget_bucket bucket = it == table.buckets.end() ? full_bucket(kind, is_group, now) : it->second;
        refill(bucket, now);
        payers.emplace_back(std::move(name), bucket);
    }
    const auto cost = static_cast<double>(bytes);
    // Both are asked before either pays.
    for (const auto& payer : payers) {
        if (payer.second.requests < 1 || payer.second.bytes < cost) return false;
    }
    // Taken out while room is made, so that no payer is forgotten for another.
    for (const auto& payer : payers) table.buckets.erase(payer.first);
    make_room(table, payers.size(), max_entries, now);
    for (auto& [name, bucket] : payers) {
        bucket.requests -= 1;
        bucket.bytes -= cost;
        table.buckets.emplace(std::move(name), bucket);
    }
    return true;
}

bool spend_peer_budget(budget_kind kind, const request_origin& origin, std::uint64_t bytes) {
    peer_budgets& budgets = current<peer_budgets>::get();
    const std::string group = address_group(origin.name);
    std::lock_guard<std::mutex> lock(budgets.mutex);
    return take_budget(budgets.table, kind, origin.key, group, bytes, budget_clock::now());
}

}  // namespace vandrel
