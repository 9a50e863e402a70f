// Everything the network layer keeps for a running core: net_base (configuration,
// stopping flag and service threads, ports, the secret of its calls to itself), the state
// each subfolder owns (resend and mirror queues, the stop and pause slots, the avatar
// fetches, peer proofs and budgets, TLS sessions, the announce service, the web-share switch),
// and the servers. One instance per core; net_state::binding binds it and each part for
// the free functions that reach them. stop() ends all of it in reverse order of start.
#pragma once

#include <memory>

#include "core_lib/foundation/current.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/servers.h"

namespace vandrel {

class net_state : public net_base {
public:
    explicit net_state(net_config config = {});
    ~net_state();
    net_state(const net_state&) = delete;
    net_state& operator=(const net_state&) = delete;

    // Sets the stopping flag and wakes every loop and queue, without waiting.
    void request_stop();
    // request_stop(), then closes the servers and joins every thread of this part.
    void stop();
    // Closes both servers and joins their threads; they may be started again.
    void stop_servers();

    // Binds the state and each of its parts for the binding's lifetime.
    class binding {
    public:
        explicit binding(net_state& net);
        ~binding();
        binding(const binding&) = delete;
        binding& operator=(const binding&) = delete;

    private:
        struct held;
        std::unique_ptr<held> held_;
    };

    running_servers servers;  // guarded by servers_mutex

private:
    struct parts;
    std::unique_ptr<parts> parts_;
};

using current_net = current<net_state>;

}  // namespace vandrel
