#include "core_lib/net/delivery/delivery_schedule.h"

#include <algorithm>
#include <utility>

namespace vandrel {

namespace {

constexpr std::chrono::milliseconds first_retry{2000};

// Queues the peer in the lane its last answer earns.
delivery_lane queue(delivery_schedule& s, delivery_schedule::peer& p) {
    p.now = delivery_schedule::phase::queued;
    p.owed = false;
    p.lane = p.answered ? delivery_lane::answering : delivery_lane::others;
    p.order = s.next_order++;
    return p.lane;
}

bool may_run(const delivery_schedule::peer& p, delivery_clock::time_point now) { return p.retry_at <= now; }

}  // namespace

std::chrono::milliseconds retry_delay(unsigned failures) {
    if (failures == 0) return std::chrono::milliseconds(0);
    const unsigned doublings = std::min(failures - 1, 16u);
    return std::min<std::chrono::milliseconds>(first_retry * (1u << doublings), retry_delay_max);
}

bool schedule_knows(const delivery_schedule& s, const std::string& peer) { return s.peers.count(peer) != 0; }

void note_answered_before(delivery_schedule& s, const std::string& peer) {
    auto [it, fresh] = s.peers.try_emplace(peer);
    if (fresh) it->second.answered = true;
}

std::optional<delivery_lane> ask_pass(delivery_schedule& s, const std::string& peer, delivery_clock::time_point now) {
    delivery_schedule::peer& p = s.peers[peer];
    if (p.now != delivery_schedule::phase::idle || !may_run(p, now)) {
        p.owed = true;
        return std::nullopt;
    }
    return queue(s, p);
}

std::optional<std::string> start_next_pass(delivery_schedule& s, delivery_lane lane) {
    auto best = s.peers.end();
    for (auto it = s.peers.begin(); it != s.peers.end(); ++it) {
        const delivery_schedule::peer& p = it->second;
        if (p.now != delivery_schedule::phase::queued || p.lane != lane) continue;
        if (best == s.peers.end() || p.failures < best->second.failures ||
            (p.failures == best->second.failures && p.order < best->second.order)) {
            best = it;
        }
    }
    if (best == s.peers.end()) return std::nullopt;
    best->second.now = delivery_schedule::phase::running;
    return best->first;
}

std::optional<delivery_lane> end_pass(delivery_schedule& s, const std::string& peer, pass_outcome outcome,
                                      delivery_clock::time_point now) {
    delivery_schedule::peer& p = s.peers[peer];
    p.now = delivery_schedule::phase::idle;
    const bool seen_again = std::exchange(p.seen_again, false);
    switch (outcome) {
        case pass_outcome::nothing_due:
            break;
        case pass_outcome::answered:
            p.answered = true;
            p.failures = 0;
            p.retry_at = {};
            break;
        case pass_outcome::unanswered:
        case pass_outcome::busy:
        case pass_outcome::taken_then_busy:
            // What it did not take waits for its turn; a refusal for now is an answer.
            p.answered = outcome != pass_outcome::unanswered;
            p.owed = true;
            if (seen_again) break;
            p.failures = outcome == pass_outcome::taken_then_busy ? 1 : p.failures + 1;
            p.retry_at = now + retry_delay(p.failures);
            return std::nullopt;
    }
    if (!p.owed || !may_run(p, now)) return std::nullopt;
    return queue(s, p);
}

void peer_seen_again(delivery_schedule& s, const std::string& peer) {
    auto it = s.peers.find(peer);
    if (it == s.peers.end()) return;
    it->second.failures = 0;
    it->second.retry_at = {};
    if (it->second.now == delivery_schedule::phase::running) it->second.seen_again = true;
}

std::vector<std::pair<std::string, delivery_lane>> queue_due_passes(delivery_schedule& s,
                                                                    delivery_clock::time_point now) {
    std::vector<std::pair<std::string, delivery_lane>> due;
    for (auto& [id, p] : s.peers) {
        if (p.now == delivery_schedule::phase::idle && p.owed && may_run(p, now)) due.emplace_back(id, queue(s, p));
    }
    return due;
}

std::optional<delivery_clock::time_point> next_due(const delivery_schedule& s) {
    std::optional<delivery_clock::time_point> first;
    for (const auto& [id, p] : s.peers) {
        if (p.now != delivery_schedule::phase::idle || !p.owed) continue;
        if (!first || p.retry_at < *first) first = p.retry_at;
    }
    return first;
}

void forget_absent(delivery_schedule& s, const std::set<std::string>& present) {
    std::erase_if(s.peers, [&](const auto& entry) {
        return entry.second.now == delivery_schedule::phase::idle && present.count(entry.first) == 0;
    });
}

}  // namespace vandrel
