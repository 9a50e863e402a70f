#include "core_lib/net/peers/peer_identity.h"

#include <algorithm>
#include <exception>
#include <optional>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/log_rate.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/budget_clock.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/net/http/https_client.h"
#include "core_lib/net/peers/peer_api.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/service_flags.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

constexpr unsigned proof_workers = 4;
// A ping answer is an identity: a few texts.
constexpr std::uint64_t ping_answer_bytes = std::uint64_t{64} * 1024;
// Address groups whose new ids are counted at once.
constexpr std::size_t new_id_groups = 4096;

peer_proofs& proofs() { return current<peer_proofs>::get(); }

// Keys told for one device before the oldest is forgotten (and would be told again).
constexpr std::size_t keys_told_per_device = 16;

// Whether the address is where the device was last proven: its address in the peer
// directory, or the last address stored for it (the directory forgets an address that
// another key took, and forgets everything when the core stops).
bool last_proven_at(const std::string& device_id, const std::string& address) {
    return get_peer_ip(device_id) == address || normalize_peer_address(db_get_device_last_ip(device_id)) == address;
}

// Under p.mutex: room in a table whose entries are known peers' or strangers' for one
// more of the kind, made by forgetting the one of that kind `since` says is oldest when
// `room` are held; what was forgotten, if anything.
template <class Table, class Since>
std::optional<typename Table::key_type> make_room_of_kind(Table& table, bool known, std::size_t room, Since since) {
    auto oldest = table.end();
    std::size_t held = 0;
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->second.known != known) continue;
        ++held;
        if (oldest == table.end() || since(it->second) < since(oldest->second)) oldest = it;
    }
    if (held < room || oldest == table.end()) return std::nullopt;
    typename Table::key_type forgotten = oldest->first;
    table.erase(oldest);
    return forgotten;
}

// Under p.mutex: room in the table of pending warnings of known peers or of strangers
// for one more, made by forgetting the one of that kind told longest ago.
void make_room_for_warning(peer_proofs& p, bool known) {
    const std::size_t room = known ? limits::known_peer_key_warnings : limits::stranger_key_warnings;
    const auto forgotten =
        make_room_of_kind(p.warnings, known, room, [](const peer_proofs::key_warnings& w) { return w.told_at; });
    if (!forgotten) return;
    if (known) {
        log_info("peers", "the key warning of ", *forgotten, " gives way to a newer one");
    } else {
        log_stranger_info("peers", "the key warning of ", *forgotten, " gives way to a newer one");
    }
}

// Tells the interface that the key answered for the device where it was last proven,
// once for each key and within the pause; the key told last is the one the user's erase
// trusts, when it is the only one told.
void warn_key_changed(const std::string& device_id, const std::string& address, const std::string& key) {
    const auto now = std::chrono::steady_clock::now();
    const auto pause = current_net_base::get().config.key_warning_pause;
    // Read before the lock: it may read the store.
    const bool known = is_known_peer(device_id);
    {
        peer_proofs& p = proofs();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = p.warnings.find(device_id);
        if (it == p.warnings.end()) {
            make_room_for_warning(p, known);
            it = p.warnings.emplace(device_id, peer_proofs::key_warnings{}).first;
        }
        peer_proofs::key_warnings& w = it->second;
        w.known = known;
        if (std::find(w.told.begin(), w.told.end(), key) != w.told.end()) return;
        // Not noted as told: met again after the pause, it is told then.
        if (!w.told.empty() && now - w.told_at < pause) return;
        if (w.told.size() >= keys_told_per_device) w.told.pop_front();
        w.told.push_back(key);
        w.pending_key = key;
        w.pending_address = address;
        w.told_at = now;
    }
    if (known) {
        log_warning("peers", device_id, " at ", address, " showed another key (", key, "); refused");
    } else {
        log_stranger_warning("peers", device_id, " at ", address, " showed another key (", key, "); refused");
    }
    send_to_ui(
        Json(Json::object{
                 {"action", "peer_key_changed"}, {"peer_id", device_id}, {"address", address}, {"fingerprint", key}})
            .dump());
}

bool fits(const Json& value, std::size_t limit) { return value.is_string() && value.string_value().size() <= limit; }

// A new device id's share of its address's allowance: a few new ids per address (per
// /64) within the window, in a bounded table. Taken before the id is stored and given
// back unless kept, so that a try refused later (no room, another key) costs the
// address nothing.
class new_id_allowance {
public:
    explicit new_id_allowance(const std::string& address) : group_(address_group(address)) {
        if (group_.empty()) return;
        const budget_clock::time_point now = budget_now();
        peer_proofs& p = proofs();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto recent = [now](const budget_clock::time_point at) { return now - at < limits::new_ids_window; };
        if (p.new_ids.size() >= new_id_groups && p.new_ids.count(group_) == 0) {
            for (auto it = p.new_ids.begin(); it != p.new_ids.end();) {
                std::erase_if(it->second, [&](const auto at) { return !recent(at); });
                it = it->second.empty() ? p.new_ids.erase(it) : std::next(it);
            }
            if (p.new_ids.size() >= new_id_groups) return;
        }
        std::deque<budget_clock::time_point>& times = p.new_ids[group_];
        while (!times.empty() && !recent(times.front())) times.pop_front();
        if (times.size() >= limits::new_ids_per_address) return;
        times.push_back(now);
        taken_at_ = now;
        taken_ = true;
    }
    ~new_id_allowance() {
        if (!taken_ || kept_) return;
        try {
            give_back();
        } catch (...) {
            // Kept as used until the window passes: never more than the allowance.
        }
    }
    new_id_allowance(const new_id_allowance&) = delete;
    new_id_allowance& operator=(const new_id_allowance&) = delete;

    bool taken() const { return taken_; }
    void keep() { kept_ = true; }

private:
    void give_back() {
        peer_proofs& p = proofs();
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = p.new_ids.find(group_);
        if (it == p.new_ids.end()) return;
        auto at = std::find(it->second.begin(), it->second.end(), taken_at_);
        if (at != it->second.end()) it->second.erase(at);
        if (it->second.empty()) p.new_ids.erase(it);
    }

    std::string group_;
    budget_clock::time_point taken_at_{};
    bool taken_ = false;
    bool kept_ = false;
};

// The answer of `device_id` at `address`, which showed `key`: taken when the key is the
// one pinned for that id (or none was), then stored and noted.
bool accept_peer(const std::string& device_id, const std::string& address, const std::string& key, const Json& alias,
                 const Json& sys_info) {
    if (!check_peer_id(device_id).empty() || key.empty()) return false;
    if (!fits(alias, limits::alias_bytes) || !fits(sys_info, limits::alias_bytes)) return false;
    std::optional<new_id_allowance> allowance;
    if (db_get_device(device_id).is_null()) {
        allowance.emplace(address);
        if (!allowance->taken()) {
            log_stranger_warning("peers", device_id, " at ", address, " refused: too many new ids from there");
            return false;
        }
    }
    const std::optional<std::string> pinned = admit_device(device_id, key);
    if (!pinned) {
        log_stranger_warning("peers", device_id, " at ", address, " refused: no room for another device");
        return false;
    }
    if (*pinned != key) {
        unprove_peer_at(device_id, address, key);
        return false;
    }
    if (allowance) allowance->keep();
    db_update_device(device_id, sys_info.string_value(), alias.string_value(), address);
    {
        // Found with its key: no address of it waits for a proof any more, and no
        // warning of another key stands. Cleared before the address counts again, so
        // whoever finds it there finds no proof due.
        peer_proofs& p = proofs();
        std::lock_guard<std::mutex> lock(p.mutex);
        std::erase_if(p.contested, [&](const auto& entry) { return entry.second.device_id == device_id; });
        p.warnings.erase(device_id);
    }
    peer_seen(device_id, address);
    return true;
}

// Under p.mutex.
void forget_running(peer_proofs& p, const std::string& address) {
    auto it = p.running.find(address);
    if (it == p.running.end()) return;
    if (it->second->by_datagram) --p.running_by_datagram;
    p.running.erase(it);
}

// Runs on the proof pool: the proof of one address, handed to whoever waits for it.
void run_proof(const std::string& address, const std::shared_ptr<peer_proofs::proof>& proof) {
    std::string proven;
    try {
        proven = prove_peer_at(address, limits::proof_time);
    } catch (const std::exception& e) {
        log_error("peers", "proof of ", address, " failed: ", e.what());
    }
    peer_proofs& p = proofs();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        proof->done = true;
        proof->proven_id = proven;
        forget_running(p, address);
    }
    p.finished.notify_all();
}

// Under p.mutex: whether a datagram may start a proof of the address now, and if so
// counts it. The table keeps only addresses tried within the pause.
bool datagram_may_prove(peer_proofs& p, const std::string& address) {
    const auto now = std::chrono::steady_clock::now();
    if (p.datagram_tried.size() >= limits::pending_proofs * 16) {
        std::erase_if(p.datagram_tried,
                      [now](const auto& entry) { return now - entry.second >= datagram_proof_pause; });
        if (p.datagram_tried.size() >= limits::pending_proofs * 16) return false;
    }
    auto it = p.datagram_tried.find(address);
    if (it != p.datagram_tried.end() && now - it->second < datagram_proof_pause) return false;
    const double seconds = std::chrono::duration<double>(now - p.datagram_tokens_at).count();
    p.datagram_tokens_at = now;
    p.datagram_tokens = std::min(datagram_proofs_per_second, p.datagram_tokens + seconds * datagram_proofs_per_second);
    if (p.datagram_tokens < 1) return false;
    p.datagram_tokens -= 1;
    p.datagram_tried[address] = now;
    return true;
}

// The proof of the address under way, started when there is none; null when no more
// proofs may wait. Proofs started by datagrams and by connections are counted apart,
// so that forged datagrams never take the room of a peer that connected.
std::shared_ptr<peer_proofs::proof> proof_of(const std::string& address, claim_by source) {
    peer_proofs& p = proofs();
    const bool by_datagram = source == claim_by::datagram;
    std::shared_ptr<peer_proofs::proof> proof;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = p.running.find(address);
        if (it != p.running.end()) return it->second;
        const std::size_t of_kind = by_datagram ? p.running_by_datagram : p.running.size() - p.running_by_datagram;
        if (of_kind >= limits::pending_proofs) return nullptr;
        // A host with many addresses (a whole /64) proves no more at once than one address.
        const std::string group = address_group(address);
        const auto in_group = std::count_if(p.running.begin(), p.running.end(),
                                            [&](const auto& entry) { return address_group(entry.first) == group; });
        if (static_cast<std::size_t>(in_group) >= limits::proofs_per_address) return nullptr;
        if (by_datagram && !datagram_may_prove(p, address)) return nullptr;
        proof = std::make_shared<peer_proofs::proof>();
        proof->by_datagram = by_datagram;
        p.running.emplace(address, proof);
        if (by_datagram) ++p.running_by_datagram;
    }
    std::string name = "proof of " + address;
    std::function<void()> job = [address, proof] { run_proof(address, proof); };
    if (!(by_datagram ? p.datagram_pool : p.pool).push(name, job)) {
        std::lock_guard<std::mutex> lock(p.mutex);
        forget_running(p, address);
        return nullptr;
    }
    return proof;
}

}  // namespace

peer_proofs::peer_proofs()
    : pool(proof_workers, limits::pending_proofs, "mesk-proof"),
      datagram_pool(proof_workers, limits::pending_proofs, "mesk-proof-dg") {}

std::string check_peer_id(const std::string& id) {
    if (id.empty()) return "empty_id";
    if (id.size() > limits::id_bytes) return "too_long";
    if (!is_safe_id(id) || !normalize_peer_address(id).empty()) return "invalid_id";
    if (id == get_userid() || is_self_test_device(id)) return "forbidden";
    return "";
}

std::string prove_peer_at(const std::string& address, std::chrono::milliseconds deadline) {
    const std::string normal = normalize_peer_address(address);
    if (normal.empty() || core_stopping()) return "";
    const std::string own_id = get_userid();
    const Json ping(Json::object{{"device_id", own_id}, {"alias", get_alias()}, {"sys_info", get_device_model()}});
    https_call_options options;
    options.as_this_device = true;
    const https_answer answer =
        post_json_for_key(peer_api_url(normal, "/ping"), ping.dump(), deadline, ping_answer_bytes, options);
    std::string err;
    const Json reply = Json::parse(answer.body, err);
    const Json& remote_id = reply["remote_id"];
    if (!remote_id.is_string() || remote_id.string_value() == own_id) return "";
    if (!accept_peer(remote_id.string_value(), normal, answer.key_sha256, reply["alias"], reply["sys_info"])) return "";
    return remote_id.string_value();
}

bool peer_claim_holds(const std::string& device_id, const request_origin& origin, bool wait, claim_by source) {
    const std::string address = normalize_peer_address(origin.name);
    if (address.empty() || !check_peer_id(device_id).empty()) return false;
    const bool by_key = source == claim_by::connection;
    // A connection without a key is no device.
    if (by_key && origin.key.empty()) return false;
    const std::string pinned = db_get_device_key(device_id);
    const bool proven_here = get_peer_ip(device_id) == address;
    if (by_key && !pinned.empty() && pinned != origin.key) {
        // Another host, whatever its address. The address is proven all the same, as
        // any claim from a new address is: where the device was proven, a new key that
        // answers there is told to the user; anywhere else it is refused.
        proof_of(address, source);
        return false;
    }
    if (proven_here && (!by_key || !pinned.empty())) return true;
    peer_proofs& p = proofs();
    const std::shared_ptr<peer_proofs::proof> proof = proof_of(address, source);
    if (!proof || !wait) return false;
    {
        std::unique_lock<std::mutex> lock(p.mutex);
        // A request waits a little only, so that hosts whose proofs never end hold no
        // worker for long; a proof that ends later still counts for the next request.
        p.finished.wait_for(lock, limits::proof_wait, [&] { return proof->done || core_stopping(); });
        if (!proof->done || proof->proven_id != device_id) return false;
    }
    // A device met for the first time pinned the key its server showed: the request's
    // connection must have shown that one.
    return !by_key || db_get_device_key(device_id) == origin.key;
}

std::vector<std::string> devices_speaking_for(const request_origin& origin) {
    std::vector<std::string> devices;
    const std::string address = normalize_peer_address(origin.name);
    if (address.empty() || origin.key.empty()) return devices;
    for (std::string& id : peers_at_address(address)) {
        if (db_get_device_key(id) == origin.key) devices.push_back(std::move(id));
    }
    return devices;
}

warned_key trust_warned_key(const std::string& device_id) {
    peer_proofs& p = proofs();
    std::string key;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        auto it = p.warnings.find(device_id);
        if (it == p.warnings.end() || it->second.pending_key.empty()) return warned_key::none_pending;
        if (it->second.told.size() > 1) {
            // The user saw more than one fingerprint and could not have told which is
            // the peer's. Whoever answers where it was is told again, alone.
            log_warning("peers", device_id, " keeps its key: ", it->second.told.size(), " new keys were told");
            p.warnings.erase(it);
            return warned_key::several_keys;
        }
        key = it->second.pending_key;
        address = it->second.pending_address;
    }
    if (!db_set_device_key(device_id, key)) return warned_key::none_pending;
    log_info("peers", device_id, " trusted with the key told (", key, ") at ", address);
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        p.warnings.erase(device_id);
        std::erase_if(p.contested, [&](const auto& entry) { return entry.second.device_id == device_id; });
    }
    // Found there with the key now pinned, the device counts there again at once.
    proof_of(address, claim_by::connection);
    return warned_key::trusted;
}

void unprove_peer_at(const std::string& device_id, const std::string& address, const std::string& key) {
    const std::string normal = normalize_peer_address(address);
    if (normal.empty()) return;
    if (!last_proven_at(device_id, normal)) {
        log_stranger_warning("peers", normal, " answered for ", device_id, " with another key; refused");
        return;
    }
    if (!key.empty()) warn_key_changed(device_id, normal, key);
    if (get_peer_ip(device_id) != normal) return;
    notify_peers_updated(device_id);
    const net_base& net = current_net_base::get();
    const auto now = std::chrono::steady_clock::now();
    // Read before the lock: it may read the store.
    const bool known = is_known_peer(device_id);
    {
        peer_proofs& p = proofs();
        std::lock_guard<std::mutex> lock(p.mutex);
        // A known peer's address is never forgotten for strangers' ones.
        if (p.contested.count(normal) == 0) {
            make_room_of_kind(p.contested, known, known ? limits::known_devices : limits::known_peers,
                              [](const peer_proofs::contested_address& c) { return c.since; });
        }
        p.contested[normal] = {device_id, now, now + net.config.contested_proof_period, known};
    }
    // The refresh loop looks again at when the next proof is due.
    proofs().contested_news = true;
    peer_refresh_flag().wake();
}

void unprove_peer_at_soon(const std::string& device_id, const std::string& address, const std::string& key) {
    std::string name = "key change of " + device_id;
    std::function<void()> job = [device_id, address, key] { unprove_peer_at(device_id, address, key); };
    if (!proofs().pool.push(name, job)) log_stranger_warning("peers", "no room to note the key change of ", device_id);
}

bool take_contested_news() {
    peer_proofs* held = current<peer_proofs>::find();
    return held != nullptr && held->contested_news.exchange(false);
}

std::vector<std::string> contested_addresses_due() {
    std::vector<std::string> due;
    const net_base& net = current_net_base::get();
    peer_proofs& p = proofs();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(p.mutex);
    for (auto it = p.contested.begin(); it != p.contested.end();) {
        if (now - it->second.since >= contested_for) {
            it = p.contested.erase(it);
            continue;
        }
        if (it->second.next_proof <= now) {
            due.push_back(it->first);
            it->second.next_proof = now + net.config.contested_proof_period;
        }
        ++it;
    }
    return due;
}

std::chrono::milliseconds until_contested_due(std::chrono::milliseconds none) {
    peer_proofs& p = proofs();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(p.mutex);
    std::chrono::milliseconds left = none;
    for (const auto& [address, entry] : p.contested) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(entry.next_proof - now);
        left = std::min(left, std::max(wait, std::chrono::milliseconds(0)));
    }
    return left;
}

void forget_key_warnings(const std::string& device_id) {
    peer_proofs& p = proofs();
    std::lock_guard<std::mutex> lock(p.mutex);
    p.warnings.erase(device_id);
}

}  // namespace vandrel
