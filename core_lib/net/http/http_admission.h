// What one HTTP server lets in: its connections, in all, per address and from unproven
// addresses together, and the bodies they buffer, in all, per address and from unproven
// addresses together (http_limits). A proven address counts alone, any other by its
// group (an IPv6 /64). A connection over a cap is refused, except a proven address's to
// a full server, which closes the unproven connection that has made no progress
// longest. Thread-safe: connections come and go on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "core_lib/net/http/http_server.h"

namespace vandrel {

class connection_ticket;

// What the caps count a connection under: a proven address alone, any other by its group.
std::string limit_key(const std::string& address, bool proven);

class http_admission {
public:
    http_admission(const http_limits& limits, proven_address_check is_proven);

    bool proven(const std::string& address) const { return is_proven && is_proven(address); }

    // False when the connection is over a cap; otherwise it counts until released.
    bool admit(connection_ticket& ticket);
    void release(connection_ticket& ticket);
    // Reserves room for a body; false when the budget cannot hold it.
    bool reserve(const connection_ticket& ticket, std::uint64_t bytes);
    void unreserve(const connection_ticket& ticket, std::uint64_t bytes);

private:
    friend class connection_ticket;

    http_limits limits;
    proven_address_check is_proven;

    // Open connections, in all, unproven and per key, and the bodies' budget in the same
    // ways; sessions end on any thread.
    std::mutex connections_mutex;
    std::size_t open = 0;
    std::size_t open_unproven = 0;
    std::size_t closing = 0;  // closed for a proven newcomer, not yet released
    std::map<std::string, std::size_t> open_per_key;
    std::set<connection_ticket*> unproven;
    std::uint64_t buffered = 0;
    std::uint64_t buffered_unproven = 0;
    std::map<std::string, std::uint64_t> buffered_per_key;
};

// One connection under the server's caps, counted from admit() until it is destroyed.
class connection_ticket {
public:
    connection_ticket(std::shared_ptr<http_admission> state, std::string address);
    ~connection_ticket();
    connection_ticket(const connection_ticket&) = delete;
    connection_ticket& operator=(const connection_ticket&) = delete;

    bool admit() { return admitted_ = state_->admit(*this); }
    const std::string& key() const { return key_; }
    bool proven() const { return proven_; }
    // The connection read or wrote something.
    void progressed();
    std::int64_t progress_ms() const { return progress_ms_.load(std::memory_order_relaxed); }
    // How the server closes the connection from another thread (it must only post).
    void set_closer(std::function<void()> closer);

private:
    friend class http_admission;
    std::shared_ptr<http_admission> state_;
    std::string address_;
    bool proven_;
    std::string key_;
    bool admitted_ = false;
    bool closing_ = false;  // under connections_mutex
    std::function<void()> closer_;
    std::atomic<std::int64_t> progress_ms_;
};

}  // namespace vandrel
