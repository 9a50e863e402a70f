#include "core_lib/store/peer_addresses.h"

#include <exception>
#include <optional>

#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/store_state.h"

namespace vandrel {

namespace {

using table_entry = peer_address_table::entry;
using entry_at = std::map<std::string, table_entry>::iterator;

peer_address_table& table() { return current_store::get().peers; }

// The entries' kinds, in the order they give way to newcomers.
enum class standing : std::size_t { met, with_chats, known };

std::size_t standing_of(const table_entry& e) {
    return static_cast<std::size_t>(e.known ? standing::known : e.kept ? standing::with_chats : standing::met);
}

// Under t.mutex: the entry in the indexes, and out of them.
void index_entry(peer_address_table& t, const std::string& id, const table_entry& e) {
    t.by_age[standing_of(e)].emplace(e.set_at, id);
    t.at_address[e.address].insert(id);
}

void unindex_entry(peer_address_table& t, const std::string& id, const table_entry& e) {
    t.by_age[standing_of(e)].erase({e.set_at, id});
    auto held = t.at_address.find(e.address);
    if (held == t.at_address.end()) return;
    held->second.erase(id);
    if (held->second.empty()) t.at_address.erase(held);
}

void drop_entry(peer_address_table& t, entry_at it) {
    unindex_entry(t, it->first, it->second);
    t.entries.erase(it);
}

// Under t.mutex: the oldest entry of the standing other than `except`, or none.
std::optional<std::string> oldest_of(const peer_address_table& t, standing kind, const std::string& except) {
    for (const auto& [set_at, id] : t.by_age[static_cast<std::size_t>(kind)]) {
        if (id != except) return id;
    }
    return std::nullopt;
}

// Under t.mutex: pushes out entries of the kind of `e` (known peers' or strangers'),
// `except` left in, until `extra` more fit beside them. Known peers give way only to
// known peers; among strangers those without chats go first, and one with chats only
// for another one with chats. False when the rest may not go.
bool make_room(peer_address_table& t, const table_entry& e, const std::string& except, std::size_t extra) {
    const auto count = [&] {
        return e.known ? t.by_age[static_cast<std::size_t>(standing::known)].size()
                       : t.by_age[static_cast<std::size_t>(standing::met)].size() +
                             t.by_age[static_cast<std::size_t>(standing::with_chats)].size();
    };
    const std::size_t room = e.known ? limits::known_devices : limits::known_peers;
    while (count() + extra > room) {
        std::optional<std::string> going;
        if (e.known) {
            going = oldest_of(t, standing::known, except);
        } else {
            going = oldest_of(t, standing::met, except);
            if (!going && e.kept) going = oldest_of(t, standing::with_chats, except);
        }
        if (!going) return false;
        drop_entry(t, t.entries.find(*going));
    }
    return true;
}

// Under t.mutex: the held entry becomes `next`; one that moved to the other kind and
// finds no room there goes.
void update_entry(peer_address_table& t, entry_at it, const table_entry& next) {
    const bool moved = it->second.known != next.known;
    unindex_entry(t, it->first, it->second);
    it->second = next;
    index_entry(t, it->first, it->second);
    if (moved && !make_room(t, next, it->first, 0)) drop_entry(t, it);
}

}  // namespace

std::string get_peer_ip(const std::string& device_id) {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(device_id);
    return it == t.entries.end() ? std::string() : it->second.address;
}

bool set_peer_ip(const std::string& device_id, const std::string& address, bool kept, bool known) {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(device_id);
    if (it != t.entries.end()) {
        if (it->second.address == address) return false;
        update_entry(t, it, {address, ++t.changes, it->second.kept || kept, known});
        return true;
    }
    table_entry added{address, 0, kept, known};
    if (!make_room(t, added, device_id, 1)) return false;
    added.set_at = ++t.changes;
    index_entry(t, device_id, added);
    t.entries.emplace(device_id, std::move(added));
    return true;
}

void keep_peer_ip(const std::string& device_id, bool known) {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(device_id);
    if (it == t.entries.end()) return;
    table_entry next = it->second;
    next.kept = true;
    next.known = next.known || known;
    update_entry(t, it, next);
}

void set_peer_known(const std::string& device_id, bool known) {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(device_id);
    if (it == t.entries.end() || it->second.known == known) return;
    table_entry next = it->second;
    next.known = known;
    update_entry(t, it, next);
}

bool forget_peer_ip(const std::string& device_id) {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.entries.find(device_id);
    if (it == t.entries.end()) return false;
    drop_entry(t, it);
    return true;
}

std::vector<std::string> peers_at_address(const std::string& address) {
    const std::string own_id = get_userid();
    std::vector<std::string> ids;
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto held = t.at_address.find(address);
    if (held == t.at_address.end()) return ids;
    for (const std::string& id : held->second) {
        if (id != own_id) ids.push_back(id);
    }
    return ids;
}

bool peer_held_at(const std::string& address) {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.at_address.count(address) != 0;
}

std::map<std::string, std::string> peer_ip_snapshot() {
    std::map<std::string, std::string> copy;
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& [id, held] : t.entries) copy.emplace(id, held.address);
    return copy;
}

std::map<std::string, std::string> stranger_peer_ips() {
    std::map<std::string, std::string> copy;
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const standing kind : {standing::met, standing::with_chats}) {
        for (const auto& [set_at, id] : t.by_age[static_cast<std::size_t>(kind)])
            copy.emplace(id, t.entries.at(id).address);
    }
    return copy;
}

void clear_peer_ips() {
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.entries.clear();
    for (auto& aged : t.by_age) aged.clear();
    t.at_address.clear();
}

std::vector<std::string> seen_peer_ids() {
    std::string own_id;
    try {
        own_id = get_userid();
    } catch (const std::exception& e) {
        // Without the own id nothing can be told apart; better no peers than ourselves.
        log_error("store", "seen_peer_ids: no device id: ", e.what());
        return {};
    }
    std::vector<std::string> ids;
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    for (const auto& [id, held] : t.entries) {
        if (id != own_id) ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> transfer_peer_ids() {
    std::vector<std::string> ids = seen_peer_ids();
    std::string own_id;
    try {
        own_id = get_userid();
    } catch (const std::exception& e) {
        log_error("store", "transfer_peer_ids: no device id: ", e.what());
        return ids;
    }
    peer_address_table& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.entries.count(own_id) != 0) ids.push_back(own_id);
    return ids;
}

}  // namespace vandrel
