#include "core_lib/net/discovery/network_watch.h"

#include <memory>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/json.h"
#include "core_lib/foundation/run_logged.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/platform/hotspot_service.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace {

constexpr std::int64_t check_period_ms = 5000;
// With news of changes from the platform the look waits for them, and comes this often
// only for what no news covers (a new access point of the same network, say).
constexpr std::int64_t watched_check_period_ms = 60000;
constexpr std::int64_t forced_reset_ms = 1800000;

void tell_device_updated() { send_to_ui(Json(Json::object{{"action", "device_updated"}}).dump()); }

}  // namespace

void check_network_change(network_watch_state& state, std::int64_t now) {
    const std::vector<std::string> addresses = get_broadcast_addresses();
    const std::string key = get_wifi_ssid() + get_wifi_bssid() + get_hotspot_ssid();
    bool changed = false;
    if (addresses != state.saved_broadcast_addresses) {
        state.saved_broadcast_addresses = addresses;
        changed = true;
    }
    if (key != state.saved_network_key) {
        tell_device_updated();
        state.saved_network_key = key;
        changed = true;
    }
    if (!changed && now - state.last_network_change_ms <= forced_reset_ms) return;
    if (state.first_network_check) {
        state.first_network_check = false;
    } else {
        notify_peers_reset();
    }
    state.last_network_change_ms = now;
    peer_refresh_flag() = true;
    discovery_flag() = true;
    lan_announce_flag() = true;
}

void send_device_updated(network_watch_state& state) {
    const bool running = is_hotspot_started();
    if (running == state.hotspot_was_running) return;
    state.hotspot_was_running = running;
    tell_device_updated();
}

void look_at_network(network_watch_state& state, std::int64_t now) {
    run_logged("network watch", [&state, now] {
        check_network_change(state, now);
        if (!core_stopping()) send_device_updated(state);
    });
}

void network_watch_loop() { network_watch_loop_from({}); }

void network_watch_loop_from(network_watch_state state) {
    net_base& running = current_net_base::get();
    std::unique_ptr<network_change_feed> changes;
    run_logged("network watch", [&changes] { changes = watch_network_changes(); });
    const std::int64_t period = changes ? watched_check_period_ms : check_period_ms;
    while (!core_stopping()) {
        const std::int64_t started = now_ms();
        // Taken before the look, so that a change during it brings another.
        if (changes) changes->drain();
        look_at_network(state, started);
        const std::int64_t left = started + period - now_ms();
        if (left <= 0) continue;
        const auto wait = std::chrono::milliseconds(left);
        const bool going_on =
            changes ? running.threads.wait_readable(changes->descriptor(), wait) : running.threads.sleep_for(wait);
        if (!going_on) return;
    }
}

}  // namespace vandrel
