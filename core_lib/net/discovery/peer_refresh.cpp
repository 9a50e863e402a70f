#include "core_lib/net/discovery/peer_refresh.h"

#include <vector>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/run_logged.h"
#include "core_lib/foundation/thread_pool.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/http/https_client.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace {

constexpr std::int64_t refresh_period_ms = 3600000;
constexpr unsigned ping_workers = 5;

}  // namespace

void ping_peer(std::string address) { prove_peer_at(address, post_json_deadline); }

void refresh_peers_loop() {
    net_base& running = current_net_base::get();
    ThreadPool pool(ping_workers, "mesk-ping");
    std::int64_t last_pass = 0;
    bool retry = false;
    while (!core_stopping()) {
        // Asleep until the flag is raised, the next pass or the proof of an address
        // another key took is due, or the core stops.
        const std::int64_t left = refresh_period_ms - (now_ms() - last_pass);
        const std::chrono::milliseconds wait =
            until_contested_due(std::chrono::milliseconds(std::max<std::int64_t>(left, 0)));
        const auto woken = [] { return core_stopping() || take_contested_news(); };
        if (!retry && left > 0 && !peer_refresh_flag().take_within(wait, woken)) {
            run_logged("contested addresses", [&pool] {
                for (const std::string& address : contested_addresses_due()) {
                    pool.enqueue([address] { ping_peer(address); });
                }
            });
            continue;
        }
        peer_refresh_flag() = false;
        last_pass = now_ms();
        // A failing pass ends the pass, not the loop: it is tried again shortly.
        retry = !run_logged("peer refresh", [&pool] {
            std::vector<std::string> addresses = db_get_recent_peer_ips();
            addresses.push_back(hotspot_gateway_address);
            for (const std::string& address : addresses) {
                if (core_stopping()) break;
                pool.enqueue([address] { ping_peer(address); });
            }
        });
        if (retry && !running.threads.sleep_for(failed_pass_retry)) break;
    }
    // The pool's destructor runs what is queued: those pings see the stop and end at once.
}

}  // namespace vandrel
