#include "core_lib/store/known_peers.h"

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/store_state.h"

namespace vandrel {

namespace {

known_peer_cache& cache() { return current_store::get().known; }

// What a read found of one row: whether it is known, and its key.
struct known_row {
    bool known = false;
    std::string key;
};

// Under c.mutex: the row as read, into the copy; true when it changed whether the
// device is known.
bool apply_row(known_peer_cache& c, const std::string& id, const known_row& row) {
    auto held = c.key_of.find(id);
    const bool was_known = held != c.key_of.end();
    if (was_known) {
        auto holders = c.key_holders.find(held->second);
        if (holders != c.key_holders.end() && --holders->second == 0) c.key_holders.erase(holders);
        c.key_of.erase(held);
    }
    if (row.known) {
        c.key_of.emplace(id, row.key);
        if (!row.key.empty()) ++c.key_holders[row.key];
    }
    return was_known != row.known;
}

// Under db_lock: every known row, or the rows named.
std::map<std::string, known_row> read_rows(SQLite::Database& db, bool whole, const std::vector<std::string>& ids) {
    std::map<std::string, known_row> rows;
    if (whole) {
        SQLite::Statement select(db, "select id, key_sha256 from devices d where " + known_peer_condition("d"));
        while (select.executeStep()) rows[column_text(select, 0)] = {true, column_text(select, 1)};
        return rows;
    }
    SQLite::Statement select(db, "select " + known_peer_condition("d") + ", key_sha256 from devices d where id = ?");
    for (const std::string& id : ids) {
        known_row& row = rows[id];
        select.bind(1, id);
        while (select.executeStep()) row = {column_int64(select, 0) != 0, column_text(select, 1)};
        select.reset();
    }
    return rows;
}

// Reads again what changed since the copy was read, unless another reader did meanwhile.
void refresh(known_peer_cache& c) {
    std::lock_guard<std::mutex> reading(c.reading);
    std::uint64_t upto = 0;
    bool whole = false;
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.read_at == c.changes) return;
        upto = c.changes;
        whole = c.whole_change > c.read_at;
        if (!whole) {
            for (const auto& [id, change] : c.changed) ids.push_back(id);
        }
    }
    // Read outside the copy's lock: db_lock is never taken while it is held.
    std::map<std::string, known_row> rows;
    {
        store_session session;
        rows = read_rows(session.db(), whole, ids);
    }
    std::vector<std::pair<std::string, bool>> moved;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        // A whole read names the known rows only: those held and not read are known no more.
        if (whole) {
            for (const auto& [id, key] : c.key_of) rows.try_emplace(id);
        }
        for (const auto& [id, row] : rows) {
            if (apply_row(c, id, row)) moved.emplace_back(id, row.known);
        }
        // A change noted during the read is read again at the next question.
        std::erase_if(c.changed, [&](const auto& entry) { return entry.second <= upto; });
        c.read_at = upto;
    }
    for (const auto& [id, known] : moved) set_peer_known(id, known);
}

// Runs `look` on the copy, read again first when a change came since it was read.
template <class Look>
auto with_known(Look look) {
    known_peer_cache& c = cache();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (c.read_at == c.changes) return look(c);
    }
    refresh(c);
    std::lock_guard<std::mutex> lock(c.mutex);
    return look(c);
}

void note_change(const std::vector<std::string>& ids, bool whole) {
    store_state* store = current_store::find();
    if (store == nullptr) return;
    known_peer_cache& c = store->known;
    std::lock_guard<std::mutex> lock(c.mutex);
    const std::uint64_t change = ++c.changes;
    if (whole) c.whole_change = change;
    for (const std::string& id : ids) c.changed[id] = change;
}

std::int64_t count_known(SQLite::Database& db) {
    SQLite::Statement count(db, "select count(*) from devices d where " + known_peer_condition("d"));
    std::int64_t known = 0;
    while (count.executeStep()) known = column_int64(count, 0);
    return known;
}

// Inside the transaction: the known peers without anything left that names them, the
// user's last send to them longest ago first, become strangers until one more fits
// beside the others. With none of them, nothing changes.
void make_room_for_known(SQLite::Database& db, const std::string& device_id) {
    const std::int64_t over = count_known(db) - static_cast<std::int64_t>(limits::known_devices) + 1;
    if (over <= 0) return;
    SQLite::Statement oldest(db, "select id from devices d where " + known_peer_condition("d") + " and d.id <> ? and " +
                                     without_history_condition("d") + " order by last_sent asc, id asc limit ?");
    SQLite::bind(oldest, device_id, over);
    std::vector<std::string> going;
    while (oldest.executeStep()) going.push_back(column_text(oldest, 0));
    SQLite::Statement unmark(db, "update devices set known = 0 where id = ?");
    for (const std::string& id : going) {
        unmark.bind(1, id);
        unmark.exec();
        unmark.reset();
        log_info("store", id, " is a stranger again: its conversation was erased and ", device_id, " takes its mark");
    }
    if (!going.empty()) known_peers_changed(going);
}

}  // namespace

std::string known_peer_condition(const std::string& row) { return "(" + row + ".known = 1)"; }

std::string stranger_condition(const std::string& row) { return "(" + row + ".known = 0)"; }

known_mark mark_known(SQLite::Database& db, const std::string& device_id) {
    if (is_self_test_device(device_id)) return known_mark::never;
    SQLite::Statement row(db, "select known from devices where id = ?");
    row.bind(1, device_id);
    if (!row.executeStep()) return known_mark::no_row;
    const bool already = column_int64(row, 0) != 0;
    if (!already) make_room_for_known(db, device_id);
    SQLite::Statement mark(db, "update devices set known = 1, last_sent = ? where id = ?");
    SQLite::bind(mark, static_cast<std::int64_t>(now_ms()), device_id);
    mark.exec();
    if (already) return known_mark::already;
    known_peers_changed(device_id);
    return known_mark::marked;
}

void known_peers_changed() { note_change({}, true); }

void known_peers_changed(const std::string& device_id) { note_change({device_id}, false); }

void known_peers_changed(const std::vector<std::string>& device_ids) { note_change(device_ids, false); }

bool is_known_peer(const std::string& device_id) {
    return with_known([&](const known_peer_cache& c) { return c.key_of.count(device_id) != 0; });
}

bool is_known_key(const std::string& key_sha256) {
    if (key_sha256.empty()) return false;
    return with_known([&](const known_peer_cache& c) { return c.key_holders.count(key_sha256) != 0; });
}

std::vector<std::string> known_peer_ids() {
    return with_known([](const known_peer_cache& c) {
        std::vector<std::string> ids;
        ids.reserve(c.key_of.size());
        for (const auto& [id, key] : c.key_of) ids.push_back(id);
        return ids;
    });
}

}  // namespace vandrel
