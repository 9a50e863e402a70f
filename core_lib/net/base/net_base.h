// What every part of the network layer reads of the running core: its configuration,
// the port its peers answer on, the secret of its calls to itself, its service threads
// with the stopping flag, and the port its REST server serves on. The running core's
// network state is one (net_state.h), bound through current<net_base> for the parts
// below it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "core_lib/foundation/current.h"
#include "core_lib/net/base/net_config.h"
#include "core_lib/net/base/service_threads.h"

namespace vandrel {

struct net_base {
    static constexpr const char* part_name = "network services";

    net_base(net_config given, std::string secret)
        : config(std::move(given)), self_call_secret(std::move(secret)), peer_port(config.peer_port) {}
    net_base(const net_base&) = delete;
    net_base& operator=(const net_base&) = delete;

    bool stopping() const { return threads.stopping(); }

    const net_config config;
    // Where the budgets' clock (budget_clock.h) starts to run at its rate.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    // Made once per core: what this device's calls to itself carry (self_calls.h).
    const std::string self_call_secret;
    // Starts as config.peer_port; tests point it at a stub peer.
    std::atomic<std::uint16_t> peer_port;
    service_threads threads;
    // Held while the servers start or stop.
    std::mutex servers_mutex;
    // The REST server's port while it serves, else 0; guarded by servers_mutex.
    std::uint16_t serving_rest_port = 0;
};

using current_net_base = current<net_base>;

// True once the running core has begun to stop: every loop and every blocking call of
// the network layer ends when it sees it.
bool core_stopping();

}  // namespace vandrel
