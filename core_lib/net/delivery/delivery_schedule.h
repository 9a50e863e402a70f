// delivery_schedule: which peer's delivery pass runs next, and when a peer that did not
// answer is tried again. Peers whose last call was answered have workers of their own
// (the answering lane), so that peers that never answer hold up only each other; in
// each lane the peers that failed fewest times in a row go first, then the first asked.
// A pass that met silence or a temporary refusal ("busy") ends there, and the peer's next
// pass waits retry_delay(failures in a row), or retry_delay(1) when the peer took some of
// it first; an answered pass, or the peer seen again at a new address, ends the wait. One pass per peer at a time: a
// pass asked while one runs or waits follows it. Plain state: its owner guards it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vandrel {

using delivery_clock = std::chrono::steady_clock;

enum class delivery_lane { answering, others };

// How a pass ended: nothing was called, every call was answered, or it stopped at a
// call that got no answer or a temporary refusal; `taken_then_busy` when the peer took
// some of it before refusing for now (a peer's budget paces it, and the rest follows
// after the shortest wait instead of a growing one).
enum class pass_outcome { nothing_due, answered, unanswered, busy, taken_then_busy };

// The wait before the next pass of a peer that failed `failures` times in a row: 2 s,
// doubling, at most retry_delay_max.
inline constexpr std::chrono::seconds retry_delay_max{300};
std::chrono::milliseconds retry_delay(unsigned failures);

struct delivery_schedule {
    enum class phase { idle, queued, running };
    struct peer {
        phase now = phase::idle;
        delivery_lane lane = delivery_lane::others;
        bool answered = false;  // its last call was answered
        unsigned failures = 0;  // passes in a row that met silence or "busy"
        delivery_clock::time_point retry_at{};
        bool owed = false;        // a pass is due once it may run
        bool seen_again = false;  // at a new address while its pass ran
        std::uint64_t order = 0;  // when it was queued
    };
    std::map<std::string, peer> peers;
    std::uint64_t next_order = 0;
};

// Whether the schedule holds the peer.
bool schedule_knows(const delivery_schedule& s, const std::string& peer);
// A peer new to the schedule that answered in an earlier run starts in the answering lane.
void note_answered_before(delivery_schedule& s, const std::string& peer);

// A pass for the peer is asked. Returns the lane it was queued in, for the caller to hand
// one job to that lane's workers; nothing when it runs or waits already, or backs off (it
// is owed then).
std::optional<delivery_lane> ask_pass(delivery_schedule& s, const std::string& peer, delivery_clock::time_point now);

// For a worker of the lane: the queued peer to serve next, now running; nothing when
// none waits in that lane.
std::optional<std::string> start_next_pass(delivery_schedule& s, delivery_lane lane);

// The peer's pass ended so. Returns the lane when another pass is due at once (queued
// again: hand one more job to that lane).
std::optional<delivery_lane> end_pass(delivery_schedule& s, const std::string& peer, pass_outcome outcome,
                                      delivery_clock::time_point now);

// The peer was seen again (at a new address): its wait is over and its failures
// forgotten; a pass under way that meets silence starts no wait.
void peer_seen_again(delivery_schedule& s, const std::string& peer);

// Queues the owed passes whose wait is over: each peer with its lane, one job each.
std::vector<std::pair<std::string, delivery_lane>> queue_due_passes(delivery_schedule& s,
                                                                    delivery_clock::time_point now);

// When the next owed pass comes due, if one is owed.
std::optional<delivery_clock::time_point> next_due(const delivery_schedule& s);

// Forgets the idle peers that are not in `present` (they left the directory; seen again,
// they start afresh).
void forget_absent(delivery_schedule& s, const std::set<std::string>& present);

}  // namespace vandrel
