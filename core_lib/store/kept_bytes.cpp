#include "core_lib/store/kept_bytes.h"

#include <string>
#include <utility>

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"

namespace vandrel {

std::string sql_bytes_of(const std::string& expression) { return "length(cast(" + expression + " as blob))"; }

namespace {

std::string bytes_of(const std::string& row, const char* column) { return sql_bytes_of(row + column); }

// What one row costs; `row` names it ("new.", "old.", or "" inside a select of its table).
std::string chat_cost(const std::string& row) {
    return "(" + std::to_string(limits::kept_row_bytes) + " + " + bytes_of(row, "data") + " + 2 * (" +
           bytes_of(row, "id") + " + " + bytes_of(row, "sender") + " + " + bytes_of(row, "receiver") + "))";
}

std::string file_cost(const std::string& row) {
    return "(" + std::to_string(limits::kept_offered_file_bytes) + " + 2 * (" + bytes_of(row, "filename") + " + " +
           bytes_of(row, "fileurl") + "))";
}

// The sum of what the rows that name `sender` as their sender cost.
std::string recount_of(const std::string& sender) {
    return "(select coalesce(sum(" + chat_cost("") + "), 0) from chats where sender = " + sender +
           ") + (select coalesce(sum(" + file_cost("") + "), 0) from files_to_receive where sender = " + sender + ")";
}

std::string adjust(const char* sign, const std::string& cost, const char* row) {
    return "update devices set kept_bytes = kept_bytes " + std::string(sign) + " " + cost + " where id = " + row +
           "sender; ";
}

// Triggers on a table of counted rows: added, removed and changed in what its cost reads.
void install_row_triggers(SQLite::Database& db, const std::string& table, const std::string& columns,
                          std::string (*cost)(const std::string&)) {
    const std::string name = "kept_bytes_" + table;
    db.exec("drop trigger if exists " + name + "_added");
    db.exec("drop trigger if exists " + name + "_removed");
    db.exec("drop trigger if exists " + name + "_changed");
    db.exec("create trigger " + name + "_added after insert on " + table + " begin " +
            adjust("+", cost("new."), "new.") + "end");
    db.exec("create trigger " + name + "_removed after delete on " + table + " begin " +
            adjust("-", cost("old."), "old.") + "end");
    db.exec("create trigger " + name + "_changed after update of " + columns + " on " + table + " begin " +
            adjust("-", cost("old."), "old.") + adjust("+", cost("new."), "new.") + "end");
}

}  // namespace

void install_kept_bytes_triggers(SQLite::Database& db) {
    db_transaction transaction(db);
    install_row_triggers(db, "chats", "id, sender, receiver, data", chat_cost);
    install_row_triggers(db, "files_to_receive", "sender, filename, fileurl", file_cost);
    // A device's summary (its last message) is a copy of what it sent or was sent: it goes
    // with the last of that history, whatever removes it.
    for (const auto& [table, columns] : {std::pair<const char*, const char*>{"chats", "old.sender, old.receiver"},
                                         {"downloads", "old.sender"},
                                         {"uploads", "old.receiver"}}) {
        const std::string name = std::string("summary_after_") + table + "_removed";
        db.exec("drop trigger if exists " + name);
        db.exec("create trigger " + name + " after delete on " + table +
                " begin update devices set last_message = '' where id in (" + columns +
                ") and last_message <> '' and " + without_history_condition("devices") + "; end");
    }
    // A row made anew for an id whose rows stayed (or were kept by an older core) counts them.
    db.exec("drop trigger if exists kept_bytes_devices_added");
    db.exec("create trigger kept_bytes_devices_added after insert on devices begin update devices set kept_bytes = " +
            recount_of("new.id") + " where id = new.id; end");
    transaction.commit();
}

void count_kept_bytes(SQLite::Database& db) { db.exec("update devices set kept_bytes = " + recount_of("devices.id")); }

}  // namespace vandrel
