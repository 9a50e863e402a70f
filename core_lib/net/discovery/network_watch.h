// The network watch: it compares this device's broadcast addresses and its network key
// (Wi-Fi name, access point, hotspot name) at each change the platform tells of, and
// every 60 s besides (every 5 s on a platform that tells of none). On a change, and at
// least every 30 minutes, it forgets every peer address (not at the first check after
// start), tells the interface and raises the refresh, discovery and announce flags; a
// new network key and a change of the hotspot's state also redraw the device view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel {

struct network_watch_state {
    std::vector<std::string> saved_broadcast_addresses;
    std::string saved_network_key;
    std::int64_t last_network_change_ms = 0;
    bool first_network_check = true;
    bool hotspot_was_running = false;
};

// Thread body, until the core stops.
void network_watch_loop();
// The same, going on from `state`: start-up takes the first look itself before the
// announce, refresh and discovery loops start, since its flags raised after one of them
// began its first pass would run that pass twice.
void network_watch_loop_from(network_watch_state state);

// One look (the comparison and the hotspot's state), at `now`; a failing platform call
// ends the look, not its caller.
void look_at_network(network_watch_state& state, std::int64_t now);

// One comparison at `now` and its consequences.
void check_network_change(network_watch_state& state, std::int64_t now);
// Tells the interface when the hotspot's state changed.
void send_device_updated(network_watch_state& state);

}  // namespace vandrel
