#include "core_lib/store/known_peers.h"

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/store_state.h"

namespace vandrel {

namespace {

known_peer_cache& cache() { return current_store::get().known; }

// Runs `look` on the copy, read again first when a change came since it was read.
template <class Look>
auto with_known(Look look) {
    known_peer_cache& c = cache();
    const std::uint64_t changes = c.changes.load();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.read_at == changes) return look(c);
    }
    // Read outside the copy's lock: db_lock is never taken while it is held.
    std::set<std::string> ids;
    std::set<std::string> keys;
    {
        store_session session;
        SQLite::Statement select(session.db(),
                                 "select id, key_sha256 from devices d where " + known_peer_condition("d"));
        while (select.executeStep()) {
            ids.insert(column_text(select, 0));
            std::string key = column_text(select, 1);
            if (!key.empty()) keys.insert(std::move(key));
        }
    }
    std::lock_guard<std::mutex> lock(c.mutex);
    // A change during the read makes the next use read again.
    c.read_at = changes;
    c.ids = std::move(ids);
    c.keys = std::move(keys);
    return look(c);
}

}  // namespace

std::string known_peer_condition(const std::string& row) { return "(" + row + ".known <> 0)"; }

known_mark mark_known(SQLite::Database& db, const std::string& device_id) {
    if (is_self_test_device(device_id)) return known_mark::never;
    SQLite::Statement row(db, "select known from devices where id = ?");
    row.bind(1, device_id);
    if (!row.executeStep()) return known_mark::no_row;
    if (column_int64(row, 0) != 0) return known_mark::already;
    SQLite::Statement count(db, "select count(*) from devices d where " + known_peer_condition("d"));
    std::int64_t known = 0;
    while (count.executeStep()) known = column_int64(count, 0);
    if (known >= static_cast<std::int64_t>(limits::known_devices)) return known_mark::full;
    SQLite::Statement mark(db, "update devices set known = 1 where id = ?");
    mark.bind(1, device_id);
    mark.exec();
    known_peers_changed();
    return known_mark::marked;
}

void known_peers_changed() {
    if (store_state* store = current_store::find()) store->known.changes.fetch_add(1);
}

bool is_known_peer(const std::string& device_id) {
    return with_known([&](const known_peer_cache& c) { return c.ids.count(device_id) != 0; });
}

bool is_known_key(const std::string& key_sha256) {
    if (key_sha256.empty()) return false;
    return with_known([&](const known_peer_cache& c) { return c.keys.count(key_sha256) != 0; });
}

std::vector<std::string> known_peer_ids() {
    return with_known([](const known_peer_cache& c) { return std::vector<std::string>(c.ids.begin(), c.ids.end()); });
}

}  // namespace vandrel
