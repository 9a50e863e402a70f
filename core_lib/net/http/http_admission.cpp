#include "core_lib/net/http/http_admission.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core_lib/net/base/peer_address.h"

namespace vandrel {

namespace {

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <class Count>
Count or_all(Count bound, Count all) {
    return bound == 0 ? all : std::min(bound, all);
}

}  // namespace

// A proven address alone, any other by its group (an IPv6 /64), since a host holds a
// whole /64 at no cost.
std::string limit_key(const std::string& address, bool proven) {
    if (proven) return address;
    std::string group = address_group(address);
    return group.empty() ? address : group;
}

http_admission::http_admission(const http_limits& chosen, proven_address_check check)
    : limits(chosen), is_proven(std::move(check)) {}

connection_ticket::connection_ticket(std::shared_ptr<http_admission> state, std::string address)
    : state_(std::move(state)),
      address_(std::move(address)),
      proven_(state_->proven(address_)),
      key_(limit_key(address_, proven_)),
      progress_ms_(steady_ms()) {}

connection_ticket::~connection_ticket() {
    if (admitted_) state_->release(*this);
}

void connection_ticket::progressed() { progress_ms_.store(steady_ms(), std::memory_order_relaxed); }

void connection_ticket::set_closer(std::function<void()> closer) {
    std::lock_guard<std::mutex> lock(state_->connections_mutex);
    closer_ = std::move(closer);
}

bool http_admission::admit(connection_ticket& ticket) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    std::size_t& mine = open_per_key[ticket.key_];
    const bool over_mine = mine >= limits.max_connections_per_address;
    const bool full = open - closing >= limits.max_connections;
    const bool over_share =
        !ticket.proven_ && open_unproven >= or_all(limits.max_unproven_connections, limits.max_connections);
    connection_ticket* evicted = nullptr;
    if (!over_mine && full && ticket.proven_) {
        // The unproven connection that made no progress longest makes room.
        for (connection_ticket* other : unproven) {
            if (other->closing_ || !other->closer_) continue;
            if (!evicted || other->progress_ms() < evicted->progress_ms()) evicted = other;
        }
    }
    if (over_mine || over_share || (full && !evicted)) {
        if (mine == 0) open_per_key.erase(ticket.key_);
        return false;
    }
    if (evicted) {
        evicted->closing_ = true;
        ++closing;
        evicted->closer_();
    }
    ++open;
    ++mine;
    if (!ticket.proven_) {
        ++open_unproven;
        unproven.insert(&ticket);
    }
    return true;
}

void http_admission::release(connection_ticket& ticket) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    --open;
    if (ticket.closing_) --closing;
    if (!ticket.proven_) {
        --open_unproven;
        unproven.erase(&ticket);
    }
    auto it = open_per_key.find(ticket.key_);
    if (it != open_per_key.end() && --it->second == 0) open_per_key.erase(it);
}

bool http_admission::reserve(const connection_ticket& ticket, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    auto fits = [bytes](std::uint64_t held, std::uint64_t bound) { return bytes <= bound && held <= bound - bytes; };
    const std::uint64_t all = limits.buffered_body_bytes;
    std::uint64_t& mine = buffered_per_key[ticket.key_];
    const bool room = fits(buffered, all) && fits(mine, or_all(limits.buffered_body_bytes_per_address, all)) &&
                      (ticket.proven_ || fits(buffered_unproven, or_all(limits.unproven_body_bytes, all)));
    if (!room) {
        if (mine == 0) buffered_per_key.erase(ticket.key_);
        return false;
    }
    buffered += bytes;
    mine += bytes;
    if (!ticket.proven_) buffered_unproven += bytes;
    return true;
}

void http_admission::unreserve(const connection_ticket& ticket, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    buffered -= bytes;
    if (!ticket.proven_) buffered_unproven -= bytes;
    auto it = buffered_per_key.find(ticket.key_);
    if (it != buffered_per_key.end() && (it->second -= bytes) == 0) buffered_per_key.erase(it);
}

}  // namespace vandrel
