#include "core_lib/net/peers/peer_directory.h"

#include <exception>

#include "core_lib/foundation/current.h"
#include "core_lib/foundation/json.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/log_rate.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/net/peers/peer_avatar.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/peers/self_calls.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace {

void post_peers_updated() { send_to_ui(Json(Json::object{{"action", "peers_updated"}}).dump()); }

}  // namespace

void let_go(const given_rows& given) {
    if (given.devices.empty()) return;
    for (const std::string& device : given.devices) {
        log_stranger_warning("peers", device, " gave its row to a newcomer");
        forget_key_warnings(device);
    }
    post_peers_updated();
    const row_departures* departures = current<row_departures>::find();
    if (departures != nullptr && departures->files_dropped && !given.files.empty())
        departures->files_dropped(given.files);
}

std::optional<std::string> admit_device(const std::string& device_id, const std::string& key) {
    given_rows given;
    std::optional<std::string> pinned = db_admit_device(device_id, key, given);
    let_go(given);
    return pinned;
}

void make_room_for_history(const std::string& device_id) { let_go(db_make_room_for_history(device_id)); }

bool peer_seen(const std::string& device_id, const std::string& address) {
    const std::string normal = normalize_peer_address(address);
    // The self test's made-up device is never at an address: nothing goes to it.
    if (device_id.empty() || normal.empty() || is_self_test_device(device_id)) return false;
    const std::string held = get_peer_ip(device_id);
    if (held == normal) return true;
    // A known peer, and a peer this device has chats with, is never pushed out of the
    // table by strangers new to it.
    bool kept = false;
    bool known = false;
    try {
        kept = db_device_has_history(device_id);
        known = is_known_peer(device_id);
    } catch (const std::exception& e) {
        log_error("peers", "cannot read the history of ", device_id, ": ", e.what());
    }
    if (!set_peer_ip(device_id, normal, kept, known)) return get_peer_ip(device_id) == normal;
    // After the map step, outside its lock: each effect on its own, so that one
    // failing leaves the others.
    try {
        db_touch_device(device_id);
    } catch (const std::exception& e) {
        log_error("peers", "cannot touch device ", device_id, ": ", e.what());
    }
    post_peers_updated();
    const sighting_wakeups& wakeups = current<sighting_wakeups>::get();
    if (wakeups.address_changed) wakeups.address_changed(device_id, held.empty());
    // Files of this peer that wait in the queue are fetched now, not at the next idle look.
    set_downloads_pending(true);
    // This device as its own peer (the self test) has no picture to fetch.
    if (!is_own_device(device_id)) request_peer_avatar(device_id, normal);
    return true;
}

void notify_peers_updated(const std::string& device_id) {
    forget_peer_ip(device_id);
    post_peers_updated();
}

void notify_peers_reset() {
    clear_peer_ips();
    post_peers_updated();
}

}  // namespace vandrel
