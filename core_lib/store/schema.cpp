#include "core_lib/store/schema.h"

#include <array>
#include <exception>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core_lib/store/db_session.h"

namespace vandrel {

namespace {

constexpr std::array<std::string_view, 11> create_statements = {
    "create table if not exists config (config_key text  primary key not null);",
    "create table if not exists devices (id text  primary key not null);",
    "create table if not exists chats (id text  primary key not null);",
    "create table if not exists files_to_send (id text  primary key not null);",
    "create table if not exists uploads (id text  primary key not null);",
    "create table if not exists files_to_receive (id text  primary key not null);",
    "create table if not exists downloads (id text  primary key not null);",
    "create table if not exists events (id text not null);",
    "create table if not exists pending_files (id text primary key not null);",
    "create table if not exists notifications (id text primary key not null);",
    "create table if not exists shared_files (id text primary key not null);",
};

constexpr std::array<std::string_view, 66> column_statements = {
    "alter table config add column config_value text not null default ''",
    "alter table devices add column alias text not null default ''",
    "alter table devices add column sysinfo text not null default ''",
    "alter table devices add column last_message text not null default ''",
    "alter table devices add column date_last_message integer default 0",
    "alter table devices add column date_updated integer default 0",
    "alter table devices add column unread integer default 0",
    "alter table devices add column last_ip text not null default ''",
    "alter table devices add column avatar text not null default ''",
    "alter table devices add column send_notifications integer not null default 0",
    "alter table devices add column key_sha256 text not null default ''",
    "alter table devices add column known integer not null default 0",
    "alter table devices add column kept_bytes integer not null default 0",
    "alter table devices add column last_sent integer not null default 0",
    "alter table chats add column account text not null default ''",
    "alter table chats add column sender text not null default ''",
    "alter table chats add column receiver text not null default ''",
    "alter table chats add column data text not null default ''",
    "alter table chats add column type text not null default ''",
    "alter table chats add column sent text not null default ''",
    "alter table chats add column date_created integer default 0",
    "alter table chats add column date_updated integer default 0",
    "alter table chats add column status text not null default ''",
    "alter table pending_files add column is_folder integer default 0",
    "alter table files_to_send add column filename text not null default ''",
    "alter table files_to_send add column fileurl text not null default ''",
    "alter table files_to_send add column upload_id text not null default ''",
    "alter table files_to_send add column filesize integer  default 0",
    "alter table files_to_send add column date_created integer default 0",
    "alter table files_to_send add column date_updated integer default 0",
    "alter table files_to_send add column bytes_transferred integer default 0",
    "alter table files_to_send add column sent text not null default ''",
    "alter table files_to_send add column receiver text not null default ''",
    "alter table files_to_send add column status text not null default ''",
    "alter table uploads add column account text not null default ''",
    "alter table uploads add column sender text not null default ''",
    "alter table uploads add column receiver text not null default ''",
    "alter table uploads add column sent text not null default ''",
    "alter table uploads add column date_created integer default 0",
    "alter table uploads add column date_updated integer default 0",
    "alter table uploads add column status text not null default ''",
    "alter table events add column date_created integer default 0",
    "alter table events add column event text not null default ''",
    "alter table files_to_receive add column filename text not null default ''",
    "alter table files_to_receive add column status text not null default ''",
    "alter table files_to_receive add column sender text not null default ''",
    "alter table files_to_receive add column filesize integer  default 0",
    "alter table files_to_receive add column date_created integer default 0",
    "alter table files_to_receive add column date_updated integer default 0",
    "alter table files_to_receive add column fileurl text not null default ''",
    "alter table files_to_receive add column download_id text not null default ''",
    "alter table files_to_receive add column bytes_transferred integer default 0",
    "alter table files_to_receive add column sent text not null default ''",
    // What the file placed under the file's name is (identity_text); older versions kept
    // "DEVICE:INODE" alone there, which proves nothing: such a file is never taken as
    // arrived nor removed, and is fetched again.
    "alter table files_to_receive add column placed_inode text not null default ''",
    "alter table downloads add column account text not null default ''",
    "alter table downloads add column sender text not null default ''",
    "alter table downloads add column receiver text not null default ''",
    "alter table downloads add column sent text not null default ''",
    "alter table downloads add column date_created integer default 0",
    "alter table downloads add column date_updated integer default 0",
    "alter table notifications add column title text not null default ''",
    "alter table notifications add column description text not null default ''",
    "alter table notifications add column date_created integer default 0",
    "alter table shared_files add column type text not null default ''",
    "alter table shared_files add column name text not null default ''",
    "alter table shared_files add column path text not null default ''",
};

// Indexes change no stored data; they let a history page, a transfer's files and the
// purge find their rows without scanning whole tables. The progress sums of a transfer
// are read from an index alone, and the next queued file of a sender is found in one:
// both are asked once per file, so a transfer of many files costs no more per file
// than one of a few. Whether a received name is taken is found by its name, also once
// per file.
// Whether a device has a history with this one (a chat either way, an upload to it, a
// download from it) is asked of every device when the table makes room: an index each.
// Known peers are counted apart from strangers at each send and each newcomer, and the
// one the user wrote to longest ago is found in their order: an index.
constexpr std::array<std::string_view, 13> index_statements = {
    "create index if not exists chats_by_date_created on chats (date_created)",
    "create index if not exists files_to_send_by_upload on files_to_send (upload_id, date_created)",
    "create index if not exists files_to_receive_by_download on files_to_receive (download_id, date_created)",
    "create index if not exists files_to_send_progress on files_to_send (upload_id, id, filesize, bytes_transferred)",
    "create index if not exists files_to_receive_progress on files_to_receive "
    "(download_id, id, filesize, bytes_transferred)",
    "create index if not exists files_to_receive_queue on files_to_receive (sender, status, date_updated)",
    "create index if not exists files_to_receive_by_fileurl on files_to_receive (fileurl collate nocase)",
    // Each arrival looks for older offers of its name from its sender.
    "create index if not exists files_to_receive_by_name on files_to_receive (sender, filename)",
    "create index if not exists chats_by_sender on chats (sender)",
    "create index if not exists chats_by_receiver on chats (receiver)",
    "create index if not exists uploads_by_receiver on uploads (receiver)",
    "create index if not exists downloads_by_sender on downloads (sender)",
    "create index if not exists devices_by_known on devices (known, last_sent)",
};

// Whether the devices table has the column.
bool has_device_column(SQLite::Database& db, const char* name) {
    SQLite::Statement columns(db, "select count(*) from pragma_table_info('devices') where name = ?");
    columns.bind(1, name);
    bool found = false;
    while (columns.executeStep()) found = columns.getColumn(0).getInt64() > 0;
    return found;
}

}  // namespace

void create_tables(SQLite::Database& db) {
    for (std::string_view statement : create_statements) db.exec(std::string(statement));
}

void add_columns(SQLite::Database& db) {
    // A store from before the known mark: its known peers are those its user sent a
    // chat or a file to, as the store said then. One from before the time of the user's
    // last send: the newest chat or upload to each device it still holds, else none.
    db_transaction transaction(db);
    const bool marks_known = has_device_column(db, "known");
    const bool dates_sends = has_device_column(db, "last_sent");
    for (std::string_view statement : column_statements) {
        try {
            db.exec(std::string(statement));
        } catch (const SQLite::Exception& e) {
            // The file has the column already; a column that could not be added is an
            // error, or the store's statements would fail on it later.
            if (std::string_view(e.what()).find("duplicate column name") == std::string_view::npos) throw;
        }
    }
    if (!marks_known) {
        db.exec(
            "update devices set known = 1 where exists (select 1 from chats where receiver = devices.id) or "
            "exists (select 1 from uploads where receiver = devices.id)");
    }
    if (!dates_sends) {
        db.exec(
            "update devices set last_sent = max(coalesce((select max(date_created) from chats where receiver = "
            "devices.id), 0), coalesce((select max(date_created) from uploads where receiver = devices.id), 0)) "
            "where known = 1");
    }
    transaction.commit();
}

void add_indexes(SQLite::Database& db) {
    for (std::string_view statement : index_statements) {
        try {
            db.exec(std::string(statement));
        } catch (const std::exception&) {}
    }
}

std::string database_damage(SQLite::Database& db) {
    try {
        SQLite::Column answer = db.execAndGet("PRAGMA integrity_check");
        std::string text = answer.isNull() ? std::string() : answer.getString();
        return text.size() > 5 ? text : std::string();
    } catch (const SQLite::Exception& e) {
        const int code = e.getErrorCode() & 0xff;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return e.what();
        throw;
    }
}

}  // namespace vandrel
