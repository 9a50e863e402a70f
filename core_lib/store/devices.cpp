#include "core_lib/store/devices.h"

#include <exception>
#include <mutex>
#include <optional>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/picture_text.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/kept_bytes.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

const std::string without_history = without_history_condition("d");

// This device's own id as stored, for statements inside a transaction (db_lock held).
const std::string own_id_sql = "(select config_value from config where config_key = 'userid')";

bool names_this_device(SQLite::Database& db, const std::string& id) {
    SQLite::Statement own(db, "select 1 where ? = " + own_id_sql);
    own.bind(1, id);
    return own.executeStep();
}

// The condition on a row `d` that it counts among the devices with a history.
std::string keyed_with_history() { return "(d.key_sha256 <> '' and not " + without_history + ")"; }

}  // namespace

std::string without_history_condition(const std::string& row) {
    const std::string id = row + ".id";
    // The user's chats first: a known peer's conversation is found at the first look.
    return "(not exists (select 1 from chats where receiver = " + id +
           ") and not exists (select 1 from chats where sender = " + id +
           ") and not exists (select 1 from uploads where receiver = " + id +
           ") and not exists (select 1 from downloads where sender = " + id + "))";
}

void delete_history_of(SQLite::Database& db, const std::string& id, std::vector<received_file_name>& files) {
    for (received_file_name& file : delete_unfinished_files_from(db, id)) files.push_back(std::move(file));
    for (const char* sql : {
             "delete from chats where sender = ?1 or receiver = ?1",
             "delete from files_to_receive where sender = ?1",
             "delete from downloads where sender = ?1",
             "delete from files_to_send where receiver = ?1",
             "delete from files_to_send where upload_id in (select id from uploads where receiver = ?1)",
             "delete from uploads where receiver = ?1",
         }) {
        SQLite::Statement remove(db, sql);
        remove.bind(1, id);
        remove.exec();
    }
}

void give_rows(SQLite::Database& db, const std::vector<std::string>& ids, given_rows& given) {
    for (const std::string& id : ids) {
        SQLite::Statement evict(db, "delete from devices where id = ? and not known");
        evict.bind(1, id);
        if (evict.exec() == 0) continue;
        given.devices.push_back(id);
        // Every chat names this device: a row under its own id takes none with it.
        if (!names_this_device(db, id)) delete_history_of(db, id, given.files);
    }
    if (!ids.empty()) known_peers_changed(ids);
}

bool drop_own_device_row(SQLite::Database& db) {
    SQLite::Statement drop(db, "delete from devices where id = " + own_id_sql);
    if (drop.exec() == 0) return false;
    known_peers_changed();
    return true;
}

bool is_own_device_id(const std::string& id) { return id == get_userid(); }

namespace {

// Inside a transaction: strangers with a pinned key and a history, the oldest first,
// give their rows while the stranger `id` would not fit beside the other strangers that
// have one; known peers have room of their own.
void make_history_room(SQLite::Database& db, const std::string& id, given_rows& given) {
    SQLite::Statement known(db, "select 1 from devices d where d.id = ? and " + known_peer_condition("d"));
    known.bind(1, id);
    if (known.executeStep()) return;
    const std::string strangers_with_history =
        "from devices d where " + stranger_condition("d") + " and d.id <> ? and " + keyed_with_history();
    std::int64_t others = 0;
    SQLite::Statement count(db, "select count(*) " + strangers_with_history);
    count.bind(1, id);
    while (count.executeStep()) others = column_int64(count, 0);
    const auto limit = static_cast<std::int64_t>(limits::devices_with_history);
    if (others < limit) return;
    SQLite::Statement oldest(db, "select id " + strangers_with_history + " order by date_updated asc limit ?");
    SQLite::bind(oldest, id, others - limit + 1);
    std::vector<std::string> going;
    while (oldest.executeStep()) going.push_back(column_text(oldest, 0));
    give_rows(db, going, given);
}

void add_given(given_rows& to, given_rows&& more) {
    to.devices.insert(to.devices.end(), more.devices.begin(), more.devices.end());
    to.files.insert(to.files.end(), more.files.begin(), more.files.end());
}

void send_peers_updated() { send_to_ui(Json(Json::object{{"action", "peers_updated"}}).dump()); }

}  // namespace

std::vector<std::string> db_get_recent_peer_ips() {
    store_session session;
    std::vector<std::string> result;
    try {
        SQLite::Statement select(
            session.db(),
            "select distinct last_ip from devices where last_ip <>  '' order by date_updated desc limit 10");
        while (select.executeStep()) result.push_back(column_text(select, 0));
    } catch (const std::exception&) {}
    return result;
}

std::string db_get_device_last_ip(std::string id) {
    store_session session;
    std::string result;
    SQLite::Statement select(session.db(), "select  last_ip from devices where id = ?");
    select.bind(1, id);
    while (select.executeStep()) result = column_text(select, 0);
    return result;
}

int db_get_total_unread() {
    store_session session;
    SQLite::Statement select(session.db(), "select sum(unread) from devices;");
    int total = 0;
    while (select.executeStep()) total = static_cast<int>(column_int64(select, 0));
    return total;
}

bool db_get_device_send_notifications(std::string id) {
    store_session session;
    SQLite::Statement select(session.db(), "select send_notifications from devices where id = ?");
    select.bind(1, id);
    bool result = false;
    while (select.executeStep()) result = column_int64(select, 0) == 1;
    return result;
}

std::vector<Json> db_get_devices_updated_since(std::uint64_t since) {
    std::vector<Json::object> rows;
    {
        store_session session;
        const std::string sql = std::string(
                                    "select id, alias, sysinfo, date_updated, last_message, date_last_message, "
                                    "unread, avatar, send_notifications from devices where date_updated ") +
                                (since != 0 ? ">" : ">=") + " ?";
        SQLite::Statement select(session.db(), sql);
        select.bind(1, decimal(since));
        while (select.executeStep()) {
            rows.push_back(Json::object{
                {"id", column_text(select, 0)},
                {"alias", column_text(select, 1)},
                {"sys_info", column_text(select, 2)},
                {"date_updated", column_text(select, 3)},
                {"last_message", column_text(select, 4)},
                {"date_last_message", column_text(select, 5)},
                {"unread", column_text(select, 6)},
                {"avatar", column_text(select, 7)},
                {"send_notifications", column_text(select, 8)},
            });
        }
    }
    // The directory is asked once the store is free for the chats that wait for it.
    std::vector<Json> result;
    result.reserve(rows.size());
    for (Json::object& row : rows) {
        row["ip"] = get_peer_ip(row["id"].string_value());
        result.emplace_back(std::move(row));
    }
    return result;
}

Json db_get_device(std::string id) {
    store_session session;
    SQLite::Statement select(session.db(),
                             "select id, alias, sysinfo, date_updated, last_ip from devices where id = ?");
    select.bind(1, id);
    Json result;
    while (select.executeStep()) {
        const std::string row_id = column_text(select, 0);
        result = Json::object{
            {"id", row_id},
            {"alias", column_text(select, 1)},
            {"sys_info", column_text(select, 2)},
            {"date_updated", column_text(select, 3)},
            {"ip", get_peer_ip(row_id)},
        };
    }
    return result;
}

bool db_upsert_device(std::string id, std::string sys_info, std::string alias, std::string ip) {
    if (is_own_device_id(id)) return false;
    bool written = true;
    {
        store_session session;
        const std::string now = decimal(now_ms());
        try {
            std::string stored_alias, last_message, date_last_message = "0", unread = "0", stored_ip, avatar,
                                                    send_notifications = "0", key, known = "0", kept = "0",
                                                    last_sent = "0";
            SQLite::Statement select(session.db(),
                                     "select alias, last_message, date_last_message, unread, last_ip, avatar, "
                                     "send_notifications, key_sha256, known, kept_bytes, last_sent from devices "
                                     "where id = ?");
            select.bind(1, id);
            while (select.executeStep()) {
                stored_alias = column_text(select, 0);
                last_message = column_text(select, 1);
                date_last_message = column_text(select, 2);
                unread = column_text(select, 3);
                stored_ip = column_text(select, 4);
                avatar = column_text(select, 5);
                send_notifications = column_text(select, 6);
                key = column_text(select, 7);
                known = column_text(select, 8);
                kept = column_text(select, 9);
                last_sent = column_text(select, 10);
            }
            if (stored_alias == alias && stored_ip == ip) return true;

            db_transaction transaction(session.db());
            SQLite::Statement insert(
                session.db(),
                "insert or replace into devices (id, sysinfo, alias, date_updated, last_message, "
                "date_last_message, unread, last_ip, avatar, send_notifications, key_sha256, known, "
                "kept_bytes, last_sent) values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
            SQLite::bind(insert, id, sys_info, alias, now, last_message, date_last_message, unread, ip, avatar,
                         send_notifications, key, known, kept, last_sent);
            insert.exec();
            transaction.commit();
        } catch (const std::exception&) {
            // the row stays as it was; the interface still refreshes
            written = false;
        }
        session.after(send_peers_updated);
    }
    return written;
}

void db_update_device(const std::string& id, const std::string& sys_info, const std::string& alias,
                      const std::string& ip) {
    if (is_own_device_id(id)) return;
    store_session session;
    try {
        SQLite::Statement update(session.db(),
                                 "update devices set sysinfo = ?, alias = ?, date_updated = ?, last_ip = ? "
                                 "where id = ? and (alias is not ? or last_ip is not ?)");
        SQLite::bind(update, sys_info, alias, decimal(now_ms()), ip, id, alias, ip);
        if (update.exec() == 0) return;
    } catch (const std::exception&) {
        // the row stays as it was; the interface still refreshes
    }
    session.after(send_peers_updated);
}

bool db_set_device_avatar(std::string id, std::string avatar) {
    // A text that is no picture is kept nowhere: its bytes could be anything.
    if (avatar.size() > limits::avatar_bytes || (!avatar.empty() && !is_picture_text(avatar))) return false;
    store_session session;
    try {
        db_transaction transaction(session.db());
        std::int64_t others = 0;
        SQLite::Statement total(session.db(),
                                "select coalesce(sum(" + sql_bytes_of("avatar") + "), 0) from devices where id <> ?");
        total.bind(1, id);
        while (total.executeStep()) others = column_int64(total, 0);
        const auto limit = static_cast<std::int64_t>(limits::avatar_total_bytes);
        const auto size = static_cast<std::int64_t>(avatar.size());
        if (others + size > limit) {
            SQLite::Statement spare(session.db(), "select id, " + sql_bytes_of("avatar") +
                                                      " from devices d where avatar <> '' and id <> ? and " +
                                                      without_history + " order by date_updated asc");
            spare.bind(1, id);
            std::vector<std::string> cleared;
            while (others + size > limit && spare.executeStep()) {
                cleared.push_back(column_text(spare, 0));
                others -= column_int64(spare, 1);
            }
            if (others + size > limit) return false;
            for (const std::string& other : cleared) {
                SQLite::Statement clear(session.db(), "update devices set avatar = '' where id = ?");
                clear.bind(1, other);
                clear.exec();
            }
        }
        SQLite::Statement update(session.db(), "update devices set avatar = ? where id = ?");
        update.bind(1, avatar);
        update.bind(2, id);
        const bool stored = update.exec() > 0;
        transaction.commit();
        return stored;
    } catch (const std::exception&) {
        return false;
    }
}

std::string last_message_preview(const std::string& message) { return cut_utf8(message, limits::last_message_bytes); }

void keep_summaries_within_bounds(SQLite::Database& db) {
    db.exec("update devices set last_message = '' where last_message <> '' and " +
            without_history_condition("devices"));
    std::vector<std::pair<std::string, std::string>> long_ones;
    SQLite::Statement select(db, "select id, last_message from devices where " + sql_bytes_of("last_message") + " > " +
                                     std::to_string(limits::last_message_bytes));
    while (select.executeStep()) long_ones.emplace_back(column_text(select, 0), column_text(select, 1));
    for (const auto& [id, message] : long_ones) {
        SQLite::Statement cut(db, "update devices set last_message = ? where id = ?");
        SQLite::bind(cut, last_message_preview(message), id);
        cut.exec();
    }
}

void keep_avatars_within_bounds(SQLite::Database& db) {
    std::vector<std::pair<std::string, std::uint64_t>> stored;
    SQLite::Statement select(
        db, "select id, " + sql_bytes_of("avatar") + " from devices where avatar <> '' order by date_updated desc");
    while (select.executeStep())
        stored.emplace_back(column_text(select, 0), static_cast<std::uint64_t>(column_int64(select, 1)));
    std::uint64_t kept = 0;
    for (const auto& [id, size] : stored) {
        bool keep = size <= limits::avatar_bytes && kept + size <= limits::avatar_total_bytes;
        if (keep) {
            SQLite::Statement read(db, "select avatar from devices where id = ?");
            read.bind(1, id);
            keep = read.executeStep() && is_picture_text(column_text(read, 0));
        }
        if (keep) {
            kept += size;
            continue;
        }
        SQLite::Statement clear(db, "update devices set avatar = '' where id = ?");
        clear.bind(1, id);
        clear.exec();
    }
}

bool db_set_device_send_notifications(int value, std::string id) {
    store_session session;
    bool written = true;
    try {
        SQLite::Statement update(session.db(), "update devices set send_notifications = ? where id = ?");
        update.bind(1, value);
        update.bind(2, id);
        update.exec();
    } catch (const std::exception&) {
        written = false;
    }
    session.after(send_peers_updated);
    return written;
}

void db_touch_device(std::string id) {
    store_session session;
    try {
        SQLite::Statement update(session.db(), "update devices set date_updated = ? where id = ?");
        update.bind(1, decimal(now_ms()));
        update.bind(2, id);
        update.exec();
    } catch (const std::exception&) {}
}

void db_mark_device_read(std::string id) {
    store_session session;
    SQLite::Statement update(session.db(), "update devices set unread = 0, date_updated = ? where id = ?");
    update.bind(1, decimal(now_ms()));
    update.bind(2, id);
    update.exec();
}

std::string db_get_device_key(std::string id) { return db_get_device_row_key(id).value_or(""); }

std::optional<std::string> device_row_key(SQLite::Database& db, const std::string& id) {
    SQLite::Statement select(db, "select key_sha256 from devices where id = ?");
    select.bind(1, id);
    std::optional<std::string> key;
    while (select.executeStep()) key = column_text(select, 0);
    return key;
}

std::optional<std::string> db_get_device_row_key(const std::string& id) {
    store_session session;
    return device_row_key(session.db(), id);
}

bool db_set_device_key(std::string id, std::string key) {
    store_session session;
    SQLite::Statement update(session.db(), "update devices set key_sha256 = ? where id = ?");
    update.bind(1, key);
    update.bind(2, id);
    known_peers_changed(id);
    return update.exec() > 0;
}

std::string db_pin_device_key(std::string id, std::string key) {
    if (is_own_device_id(id)) return "";
    store_session session;
    db_transaction transaction(session.db());
    // Met now: a new row is no older than the rows already kept, or the next newcomer's
    // room would be this one, before its description comes.
    SQLite::Statement insert(session.db(), "insert or ignore into devices (id, date_updated) values(?, ?)");
    insert.bind(1, id);
    insert.bind(2, decimal(now_ms()));
    insert.exec();
    SQLite::Statement pin(session.db(), "update devices set key_sha256 = ? where id = ? and key_sha256 = ''");
    pin.bind(1, key);
    pin.bind(2, id);
    if (pin.exec() > 0) known_peers_changed(id);
    SQLite::Statement select(session.db(), "select key_sha256 from devices where id = ?");
    select.bind(1, id);
    std::string pinned;
    while (select.executeStep()) pinned = column_text(select, 0);
    transaction.commit();
    return pinned;
}

bool db_device_has_history(std::string id) {
    store_session session;
    SQLite::Statement select(session.db(), "select count(*) from (select ? as id) d where not " + without_history);
    select.bind(1, id);
    bool result = false;
    while (select.executeStep()) result = column_int64(select, 0) > 0;
    return result;
}

void forget_given_rows(const given_rows& given) {
    for (const std::string& id : given.devices) forget_peer_ip(id);
}

bool keep_strangers_under_ceiling(SQLite::Database& db, const std::string& sender, given_rows& given) {
    const std::string strangers = "from devices d where " + stranger_condition("d");
    std::int64_t total = 0;
    SQLite::Statement sum(db, "select coalesce(sum(kept_bytes), 0) " + strangers);
    while (sum.executeStep()) total = column_int64(sum, 0);
    const auto ceiling = static_cast<std::int64_t>(limits::strangers_kept_bytes);
    if (total <= ceiling) return true;
    SQLite::Statement oldest(db, "select id, kept_bytes " + strangers +
                                     " and d.id <> ? and kept_bytes > 0 order by date_updated asc, id asc");
    oldest.bind(1, sender);
    std::vector<std::string> going;
    while (total > ceiling && oldest.executeStep()) {
        going.push_back(column_text(oldest, 0));
        total -= column_int64(oldest, 1);
    }
    if (total > ceiling) return false;
    give_rows(db, going, given);
    return true;
}

given_rows db_make_room_for_history(const std::string& id) {
    given_rows given;
    {
        store_session session;
        db_transaction transaction(session.db());
        SQLite::Statement counted(session.db(),
                                  "select count(*) from devices d where d.id = ? and " + keyed_with_history());
        counted.bind(1, id);
        bool already = false;
        while (counted.executeStep()) already = column_int64(counted, 0) > 0;
        // One with a history goes on with it; those checked at once pass the limit by a
        // few at most, and newcomers bring it back.
        if (already) return given;
        make_history_room(session.db(), id, given);
        transaction.commit();
    }
    forget_given_rows(given);
    return given;
}

bool db_make_room_for_device(given_rows& given) {
    given_rows made;
    bool room = false;
    {
        store_session session;
        db_transaction transaction(session.db());
        // Strangers' rows only: known peers' are kept beside them.
        const std::string strangers = "from devices d where " + stranger_condition("d");
        std::int64_t rows = 0;
        SQLite::Statement count(session.db(), "select count(*) " + strangers);
        while (count.executeStep()) rows = column_int64(count, 0);
        const auto limit = static_cast<std::int64_t>(limits::stored_devices);
        if (rows < limit) return true;
        SQLite::Statement oldest(session.db(), "select id " + strangers + " order by not " + without_history +
                                                   " asc, (key_sha256 <> '') asc, date_updated asc limit ?");
        oldest.bind(1, rows - limit + 1);
        std::vector<std::string> going;
        while (oldest.executeStep()) going.push_back(column_text(oldest, 0));
        give_rows(session.db(), going, made);
        transaction.commit();
        room = rows - static_cast<std::int64_t>(going.size()) < limit;
    }
    forget_given_rows(made);
    add_given(given, std::move(made));
    return room;
}

std::optional<std::string> db_admit_device(const std::string& id, const std::string& key, given_rows& given) {
    if (is_own_device_id(id)) return std::nullopt;
    // Room is counted and taken in two steps; proofs on several threads would otherwise
    // each count the last free row.
    static std::mutex admissions;
    std::lock_guard<std::mutex> lock(admissions);
    const bool new_row = db_get_device(id).is_null();
    if (new_row && !db_make_room_for_device(given)) return std::nullopt;
    std::string pinned = db_pin_device_key(id, key);
    // Back after its row went, with the history it left: it takes a place among those
    // with one as a newcomer that starts one would.
    if (new_row && pinned == key && db_device_has_history(id)) {
        given_rows made;
        {
            store_session session;
            db_transaction transaction(session.db());
            make_history_room(session.db(), id, made);
            transaction.commit();
        }
        forget_given_rows(made);
        add_given(given, std::move(made));
    }
    return pinned;
}

}  // namespace vandrel
