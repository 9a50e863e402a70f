// The peer directory: where each peer was last seen while the core runs (the table of
// peer_addresses.h, in the normal form of peer_address.h) and what a sighting sets off.
// A change of a peer's address touches its device row, tells the interface, wakes the
// resend loop and the download thread and fetches its avatar.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core_lib/store/devices.h"
#include "core_lib/store/peer_addresses.h"

namespace vandrel {

// What a peer's change of address wakes beyond the directory: the delivery loop (its
// wait for the peer ends, and it wakes). The running core's network state wires it in.
struct sighting_wakeups {
    static constexpr const char* part_name = "peer sightings";
    // newcomer: no address was held for the peer before.
    std::function<void(const std::string& device_id, bool newcomer)> address_changed;
};

// A peer was seen at this address. Only IP literals count ("from_ui", "test", names and
// garbage are ignored), and never for the self test's made-up device (ids.h); the
// address is stored in its normal form. When it differs from
// the one held: touches the device's row, posts {"action": "peers_updated"}, tells the
// running core's sighting_wakeups (ending a wait of the resend loop for the peer and
// waking the loop; for a peer new to the directory within the newcomers' pause of
// resend_queue.h), wakes the download thread, and fetches the peer's avatar on the avatar
// pool (this device, as its own peer in the self test, has none to fetch). An unchanged address costs one look-up. True
// when the address is the one held afterwards.
bool peer_seen(const std::string& device_id, const std::string& address);

// Forgets the peer's address (it stopped answering) and posts "peers_updated"; its next
// sighting counts as a change.
void notify_peers_updated(const std::string& device_id);

// Forgets every address (this device's network changed) and posts "peers_updated".
void notify_peers_reset();

// What a stranger that gave its row to a newcomer (devices.h) sets off beyond the store
// and the directory: what runs or waits of its files still to come ends, and their
// partial files go. The running core's network state wires it in.
struct row_departures {
    static constexpr const char* part_name = "row departures";
    std::function<void(const std::vector<received_file_name>& files)> files_dropped;
};

// What the rows that strangers gave (after their transaction committed, the stored
// directory's part done: devices.h) let go of beyond the store: their pending key
// warnings, their files' runs (row_departures), and the interface is told.
void let_go(const given_rows& given);
// db_admit_device, and what the rows it took held let go of.
std::optional<std::string> admit_device(const std::string& device_id, const std::string& key);
// db_make_room_for_history, the same way: a peer's chat or offer always finds a place.
void make_room_for_history(const std::string& device_id);

}  // namespace vandrel
