#include "core_lib/store/downloads.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/progress.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace {

// The sender of the row with that id, or nothing when there is no row.
std::optional<std::string> owner_of(SQLite::Database& db, const char* sql, const std::string& id) {
    SQLite::Statement select(db, sql);
    select.bind(1, id);
    std::optional<std::string> sender;
    while (select.executeStep()) sender = column_text(select, 0);
    return sender;
}

bool held_by_other(SQLite::Database& db, const char* sql, const std::string& id, const std::string& sender) {
    const std::optional<std::string> owner = owner_of(db, sql, id);
    return owner && *owner != sender;
}

bool may_store(SQLite::Database& db, const std::vector<Json>& files, const std::string& download_id,
               const std::string& sender) {
    if (!is_safe_id(download_id)) return false;
    if (held_by_other(db, "select sender from downloads where id = ?", download_id, sender)) return false;
    if (held_by_other(db, "select sender from chats where id = ?", download_id, sender)) return false;
    for (const Json& file : files) {
        const std::string& id = file["id"].string_value();
        if (!is_safe_id(id)) return false;
        if (held_by_other(db, "select sender from files_to_receive where id = ?", id, sender)) return false;
    }
    return download_total_fits(db, files, download_id);
}

const char* status_statement(const std::string& status, const char* queued_sql, const char* other_sql) {
    return status == "queued" ? queued_sql : other_sql;
}

bool is_complete(const std::string& status) { return status == "complete" || status == "complete_sent"; }

// A received file is never taken back to the queue or stopped.
bool reopens(const std::string& status) { return status == "queued" || status == "stopped"; }

}  // namespace

std::optional<std::vector<Json>> store_download_rows(SQLite::Database& db, const std::vector<Json>& files,
                                                     const std::string& account, const std::string& download_id,
                                                     const std::string& sender, const std::string& receiver) {
    if (!may_store(db, files, download_id, sender)) return std::nullopt;
    const std::string now = decimal(now_ms());
    SQLite::Statement stored(db, "select 1 from files_to_receive where id = ?");
    SQLite::Statement insert(db,
                             "insert into files_to_receive (id, filename, filesize, sender, date_created, "
                             "date_updated, fileurl, download_id, status) values(?, ?, ?, ?, ?, ?, ?, ?, 'queued')");
    // The sender offers again what it had offered: what arrived is told to it again (its
    // "/resend" took every file back to no bytes), what failed is tried again from what
    // it holds. Files under way and files the user stopped stay as they are.
    SQLite::Statement again(db,
                            "update files_to_receive set status = case status when 'error' then 'queued' else "
                            "'complete' end where id = ? and download_id = ? and status in ('error', "
                            "'complete_sent')");
    std::vector<Json> added;
    std::set<std::string> seen;
    for (const Json& file : files) {
        const std::string& id = file["id"].string_value();
        if (!seen.insert(id).second) continue;
        stored.bind(1, id);
        const bool known = stored.executeStep();
        stored.reset();
        if (known) {
            SQLite::bind(again, id, download_id);
            again.exec();
            again.reset();
            again.clearBindings();
            continue;
        }
        SQLite::bind(insert, id, file["filename"].string_value(), file["filesize"].string_value(), sender, now, now,
                     file["fileurl"].string_value(), download_id);
        insert.exec();
        insert.reset();
        insert.clearBindings();
        added.push_back(file);
    }

    SQLite::Statement download(db,
                               "insert or ignore into downloads (id, sender, receiver, sent, date_created, "
                               "date_updated, account) values(?, ?, ?, ?, ?, ?, ?);");
    SQLite::bind(download, download_id, sender, receiver, std::string("1"), now, now, account);
    // Files added to a download stored before date it anew, so that it is listed as new.
    if (download.exec() == 0 && !added.empty()) {
        SQLite::Statement dated(db, "update downloads set date_created = ?, date_updated = ? where id = ?");
        SQLite::bind(dated, now, now, download_id);
        dated.exec();
    }
    return added;
}

bool db_store_download(const std::vector<Json>& files, std::string account, std::string download_id, std::string sender,
                       std::string receiver) {
    {
        store_session session;
        db_transaction transaction(session.db());
        if (!store_download_rows(session.db(), files, account, download_id, sender, receiver)) return false;
        transaction.commit();
    }
    set_downloads_pending(true);
    return true;
}

namespace {

// One file's status in an open transaction, of that offer of it when `offered` is given;
// whether a row took it, and whether the sender's summary changed.
struct status_set {
    bool taken = false;
    bool device_changed = false;
};

status_set set_received_status(store_session& session, const std::string& file_id, const std::string& download_id,
                               const std::string& status, const std::string& offered) {
    std::optional<std::string> previous;
    std::string sender, filename;
    {
        SQLite::Statement select(session.db(),
                                 "select status, sender, filename, coalesce(date_created, 0) from files_to_receive "
                                 "where id = ? and download_id = ?");
        select.bind(1, file_id);
        select.bind(2, download_id);
        while (select.executeStep()) {
            if (!offered.empty() && column_text(select, 3) != offered) continue;
            previous = column_text(select, 0);
            sender = column_text(select, 1);
            filename = column_text(select, 2);
        }
    }
    // Another offer under the same ids, or none: what was fetched for the one that went
    // is no part of it.
    if (!previous) return {};
    if (is_complete(*previous) && reopens(status)) return {true, false};
    // The user's stop stands: the transfer it ends does not make the file an error, which
    // an offer made again would take back to the queue.
    if (*previous == "stopped" && status == "error") return {true, false};
    SQLite::Statement update(session.db(), "update files_to_receive set status = ? where id = ? and download_id = ?");
    SQLite::bind(update, status, file_id, download_id);
    const int changed = update.exec();

    const bool newly_complete = changed > 0 && status == "complete" && !is_complete(*previous);
    if (!newly_complete || sender.empty()) return {changed > 0, false};
    const std::string now = decimal(now_ms());
    SQLite::Statement summary(session.db(),
                              "update devices set last_message = ?, date_last_message = ?, date_updated = ?, unread = "
                              "(unread + 1) where id = ?");
    SQLite::bind(summary, last_message_preview("_received_" + filename), now, now, sender);
    return {true, summary.exec() > 0};
}

void tell_peers_updated(store_session& session) {
    session.after([] { send_to_ui(Json(Json::object{{"action", "peers_updated"}}).dump()); });
}

}  // namespace

void db_set_file_received_status(std::string file_id, std::string download_id, std::string status,
                                 std::string offered) {
    store_session session;
    db_transaction transaction(session.db());
    const bool device_changed = set_received_status(session, file_id, download_id, status, offered).device_changed;
    transaction.commit();
    if (device_changed) tell_peers_updated(session);
}

std::string db_get_received_file_status(std::string file_id, std::string download_id, std::string offered) {
    store_session session;
    SQLite::Statement select(session.db(),
                             "select status from files_to_receive where id = ? and download_id = ? and "
                             "cast(coalesce(date_created, 0) as text) = ?");
    SQLite::bind(select, file_id, download_id, offered);
    return select.executeStep() ? column_text(select, 0) : std::string();
}

std::vector<bool> db_set_files_received_complete(const std::vector<received_file_bytes>& files) {
    std::vector<bool> taken(files.size(), false);
    if (files.empty()) return taken;
    store_session session;
    db_transaction transaction(session.db());
    bool device_changed = false;
    SQLite::Statement progress(session.db(),
                               "update files_to_receive set bytes_transferred = ?, placed_inode = case when ? = '' "
                               "then placed_inode else ? end where id = ?");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const received_file_bytes& file = files[i];
        const status_set set = set_received_status(session, file.file_id, file.download_id, "complete", file.offered);
        device_changed = set.device_changed || device_changed;
        taken[i] = set.taken;
        if (!set.taken) continue;
        SQLite::bind(progress, decimal(file.bytes), file.identity, file.identity, file.file_id);
        progress.exec();
        progress.reset();
        progress.clearBindings();
    }
    transaction.commit();
    if (device_changed) tell_peers_updated(session);
    return taken;
}

void db_set_download_status(std::string download_id, std::string status) {
    store_session session;
    std::string sql =
        status_statement(status, "update files_to_receive set status = ?, bytes_transferred = 0 where download_id = ?",
                         "update files_to_receive set status = ? where download_id = ?");
    if (reopens(status)) sql += " and status not in ('complete', 'complete_sent')";
    SQLite::Statement update(session.db(), sql);
    update.bind(1, status);
    update.bind(2, download_id);
    update.exec();
}

void db_set_files_to_receive_status(std::string status, const std::vector<Json>& files) {
    store_session session;
    db_transaction transaction(session.db());
    SQLite::Statement update(
        session.db(),
        status_statement(status, "update files_to_receive set status = ?, bytes_transferred = 0 where id = ?",
                         "update files_to_receive set status = ? where id = ?"));
    for (const Json& file : files) {
        update.bind(1, status);
        update.bind(2, file["id"].string_value());
        update.exec();
        update.reset();
        update.clearBindings();
    }
    transaction.commit();
}

bool db_requeue_failed_file(std::string file_id, std::string download_id) {
    store_session session;
    SQLite::Statement update(
        session.db(),
        "update files_to_receive set status = 'queued' where id = ? and download_id = ? and status = 'error'");
    SQLite::bind(update, file_id, download_id);
    return update.exec() > 0;
}

namespace {

// Counts `what` over the files whose status is none of `ended` (an SQL list) of download
// ids other than `except`, from the senders `from` picks (an SQL condition on `sender`
// with a parameter for each of `senders`).
std::size_t count_files(const std::string& what, const char* ended, const std::string& from,
                        const std::vector<std::string>& senders, const std::string& except) {
    store_session session;
    const std::string sql =
        "select " + what + " from files_to_receive where download_id != ? and status not in " + ended + " and " + from;
    SQLite::Statement select(session.db(), sql);
    select.bind(1, except);
    for (std::size_t i = 0; i < senders.size(); ++i) select.bind(static_cast<int>(i + 2), senders[i]);
    std::int64_t count = 0;
    while (select.executeStep()) count = column_int64(select, 0);
    return static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
}

// The condition that a file's sender is one of the senders.
std::string sender_among(const std::vector<std::string>& senders) {
    std::string condition = "sender in (";
    for (std::size_t i = 0; i < senders.size(); ++i) condition += i == 0 ? "?" : ", ?";
    return condition + ")";
}

constexpr const char* unfinished_download = "('complete', 'complete_sent', 'stopped', 'error')";
constexpr const char* file_arrived = "('complete', 'complete_sent')";

// The condition that a file's sender is no known peer.
std::string strangers_only() {
    return "sender not in (select id from devices d where " + known_peer_condition("d") + ")";
}

}  // namespace

std::size_t db_count_unfinished_downloads(const std::vector<std::string>& senders, std::string except) {
    if (senders.empty()) return 0;
    return count_files("count(distinct download_id)", unfinished_download, sender_among(senders), senders, except);
}

std::size_t db_count_files_to_come(const std::vector<std::string>& senders, std::string except) {
    if (senders.empty()) return 0;
    return count_files("count(*)", file_arrived, sender_among(senders), senders, except);
}

std::size_t db_count_strangers_files_to_come(std::string except) {
    return count_files("count(*)", file_arrived, strangers_only(), {}, except);
}

bool strangers_files_fit(SQLite::Database& db, const std::string& sender) {
    SQLite::Statement known(db, "select 1 from devices d where d.id = ? and " + known_peer_condition("d"));
    known.bind(1, sender);
    if (known.executeStep()) return true;
    SQLite::Statement count(db,
                            "select count(*), coalesce(sum(sender = ?), 0) from files_to_receive where status not in " +
                                std::string(file_arrived) + " and " + strangers_only());
    count.bind(1, sender);
    std::int64_t all = 0;
    std::int64_t own = 0;
    while (count.executeStep()) {
        all = column_int64(count, 0);
        own = column_int64(count, 1);
    }
    return all <= static_cast<std::int64_t>(limits::strangers_files_to_come) &&
           own <= static_cast<std::int64_t>(limits::stranger_files_to_come);
}

std::vector<stranger_files_waiting> db_strangers_files_waiting() {
    store_session session;
    SQLite::Statement select(session.db(),
                             "select sender, count(*) from files_to_receive "
                             "where status in ('queued', 'error') and " +
                                 strangers_only() + " group by sender order by sender");
    std::vector<stranger_files_waiting> senders;
    while (select.executeStep()) {
        senders.push_back({column_text(select, 0), static_cast<std::size_t>(column_int64(select, 1))});
    }
    return senders;
}

std::vector<received_file_name> db_give_up_stranger_files(std::string sender, std::int64_t offered_by_ms) {
    store_session session;
    db_transaction transaction(session.db());
    const std::string which =
        " from files_to_receive where sender = ? and status in ('queued', 'error') and "
        "cast(date_created as integer) <= ? and " +
        strangers_only();
    SQLite::Statement select(session.db(), "select id, filename, download_id" + which);
    SQLite::Statement remove(session.db(), "delete" + which);
    std::vector<received_file_name> files;
    SQLite::bind(select, sender, offered_by_ms);
    while (select.executeStep())
        files.push_back({column_text(select, 0), column_text(select, 1), column_text(select, 2)});
    SQLite::bind(remove, sender, offered_by_ms);
    remove.exec();
    SQLite::Statement empty(session.db(),
                            "delete from downloads where sender = ? and not exists (select 1 from files_to_receive "
                            "where files_to_receive.download_id = downloads.id)");
    empty.bind(1, sender);
    empty.exec();
    transaction.commit();
    return files;
}

std::vector<Json> db_get_files_to_receive(std::string sender, std::string status, int limit) {
    store_session session;
    SQLite::Statement select(
        session.db(),
        "select id, bytes_transferred, filesize, download_id from files_to_receive where sender = ? and "
        "status = ? order by date_created desc, id desc limit ?");
    SQLite::bind(select, sender, status, std::to_string(limit));
    std::vector<Json> result;
    while (select.executeStep()) {
        result.push_back(Json::object{
            {"id", column_text(select, 0)},
            {"bytes_transferred", column_text(select, 1)},
            {"filesize", column_text(select, 2)},
            {"chat_id", column_text(select, 3)},
        });
    }
    return result;
}

namespace {

// The sender's queued file stored last, but for those of `skip`: the columns asked for,
// or null.
Json next_queued(const std::string& sender, const std::vector<std::string>& skip,
                 const std::vector<std::pair<const char*, const char*>>& columns) {
    store_session session;
    // The skipped ids are passed over here rather than listed in the query: a query of
    // one text is cheap to prepare, and among the first skip.size() + 1 rows in queue
    // order at least one is not skipped.
    std::string sql = "select id";
    for (const auto& column : columns) sql += ", " + std::string(column.second);
    sql += " from files_to_receive where status = 'queued' and sender = ?";
    // Among files stored in the same millisecond the one stored last comes first.
    sql += " order by date_updated desc, rowid desc limit ?";
    SQLite::Statement select(session.db(), sql);
    select.bind(1, sender);
    select.bind(2, static_cast<std::int64_t>(skip.size() + 1));
    while (select.executeStep()) {
        if (std::find(skip.begin(), skip.end(), column_text(select, 0)) != skip.end()) continue;
        Json::object row;
        for (std::size_t i = 0; i < columns.size(); ++i)
            row[columns[i].first] = column_text(select, static_cast<int>(i + 1));
        return Json(std::move(row));
    }
    return Json();
}

}  // namespace

Json db_get_next_queued_file_to_receive(std::string sender, const std::vector<std::string>& skip) {
    return next_queued(sender, skip, {{"file_id", "id"}, {"download_id", "download_id"}});
}

namespace {

// What starting a queued file needs, as db_get_next_queued_file_to_start names it.
const std::vector<std::pair<const char*, const char*>> start_columns = {
    {"file_id", "id"},
    {"download_id", "download_id"},
    {"filename", "filename"},
    {"filesize", "filesize"},
    {"sender", "sender"},
    {"fileurl", "fileurl"},
    {"bytes_transferred", "coalesce(bytes_transferred, 0)"},
    {"placed_identity", "coalesce(placed_inode, '')"},
    {"sender_key", "coalesce((select key_sha256 from devices where devices.id = files_to_receive.sender), '')"},
    {"offered", "cast(coalesce(date_created, 0) as text)"}};

// The start columns of the files that meet `condition`, at most `limit`; `value` binds
// its one parameter when given.
std::vector<Json> files_to_start_where(const std::string& condition, const std::optional<std::string>& value,
                                       int limit) {
    store_session session;
    std::string sql = "select ";
    for (std::size_t i = 0; i < start_columns.size(); ++i)
        sql += (i > 0 ? ", " : "") + std::string(start_columns[i].second);
    sql += " from files_to_receive where " + condition + " limit " + std::to_string(limit);
    SQLite::Statement select(session.db(), sql);
    if (value) select.bind(1, *value);
    std::vector<Json> rows;
    while (select.executeStep()) {
        Json::object row;
        for (std::size_t i = 0; i < start_columns.size(); ++i)
            row[start_columns[i].first] = column_text(select, static_cast<int>(i));
        rows.emplace_back(std::move(row));
    }
    return rows;
}

}  // namespace

Json db_get_next_queued_file_to_start(std::string sender, const std::vector<std::string>& skip) {
    return next_queued(sender, skip, start_columns);
}

Json db_get_queued_file_to_start(std::string file_id) {
    std::vector<Json> rows = files_to_start_where("status = 'queued' and id = ?", file_id, 1);
    return rows.empty() ? Json() : std::move(rows.front());
}

std::vector<Json> db_get_placed_unfinished_files(const std::string& after, int limit) {
    return files_to_start_where(
        "placed_inode <> '' and status not in ('complete', 'complete_sent') and id > ? order by id", after, limit);
}

void db_set_file_to_receive_progress(std::uint64_t bytes, std::string file_id) {
    store_session session;
    SQLite::Statement update(session.db(), "update files_to_receive set bytes_transferred = ? where id = ? ");
    update.bind(1, decimal(bytes));
    update.bind(2, file_id);
    update.exec();
}

std::uint64_t db_get_file_to_receive_progress(std::string file_id) {
    store_session session;
    SQLite::Statement select(session.db(), "select bytes_transferred from files_to_receive where id = ? ");
    select.bind(1, file_id);
    std::int64_t bytes = 0;
    while (select.executeStep()) bytes = column_int64(select, 0);
    return static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0));
}

Json db_get_file_to_receive(std::string file_id) {
    store_session session;
    SQLite::Statement select(session.db(),
                             "select id, filename, filesize, sender, fileurl from files_to_receive where id = ? ");
    select.bind(1, file_id);
    Json result;
    while (select.executeStep()) {
        result = Json::object{
            {"id", column_text(select, 0)},       {"filename", column_text(select, 1)},
            {"filesize", column_text(select, 2)}, {"sender", column_text(select, 3)},
            {"fileurl", column_text(select, 4)},
        };
    }
    return result;
}

std::vector<Json> db_get_downloads_from_sender(std::uint64_t since, std::string sender) {
    store_session session;
    std::string sql =
        "select id, sender, receiver, date_created, date_updated, account from downloads where sender = ? ";
    if (since != 0) sql += " and (date_created > " + decimal(since) + ") ";
    sql += "   order by date_created desc limit 100";
    SQLite::Statement select(session.db(), sql);
    select.bind(1, sender);

    SQLite::Statement file_ids(session.db(), "select id from files_to_receive where download_id = ? order by id asc");
    SQLite::Statement file(session.db(),
                           "select filename, filesize, sender from files_to_receive where (id = ?) order by id  asc;");
    std::vector<Json> result;
    while (select.executeStep()) {
        const std::string id = column_text(select, 0);
        Json::array files;
        file_ids.bind(1, id);
        while (file_ids.executeStep()) {
            const std::string file_id = column_text(file_ids, 0);
            file.bind(1, file_id);
            while (file.executeStep()) {
                files.push_back(Json::object{{"id", file_id},
                                             {"filename", column_text(file, 0)},
                                             {"filesize", column_text(file, 1)},
                                             {"sender", column_text(file, 2)}});
            }
            file.reset();
        }
        file_ids.reset();
        result.push_back(Json::object{
            {"id", id},
            {"sender", column_text(select, 1)},
            {"receiver", column_text(select, 2)},
            {"date_created", column_text(select, 3)},
            {"date_updated", column_text(select, 4)},
            {"account", column_text(select, 5)},
            {"files", Json(std::move(files))},
        });
    }
    return result;
}

std::vector<received_file_name> unfinished_files_where(SQLite::Database& db, const std::string& condition,
                                                       const std::string& value) {
    SQLite::Statement select(db, "select id, filename, download_id from files_to_receive where " + condition +
                                     " and status not in ('complete', 'complete_sent')");
    select.bind(1, value);
    std::vector<received_file_name> files;
    while (select.executeStep())
        files.push_back({column_text(select, 0), column_text(select, 1), column_text(select, 2)});
    return files;
}

std::vector<received_file_name> delete_unfinished_files_from(SQLite::Database& db, const std::string& sender) {
    std::vector<received_file_name> files = unfinished_files_where(db, "sender = ?", sender);
    SQLite::Statement remove(db,
                             "delete from files_to_receive where sender = ? and status not in ('complete', "
                             "'complete_sent')");
    remove.bind(1, sender);
    remove.exec();
    SQLite::Statement empty(db,
                            "delete from downloads where sender = ? and not exists (select 1 from files_to_receive "
                            "where files_to_receive.download_id = downloads.id)");
    empty.bind(1, sender);
    empty.exec();
    return files;
}

std::vector<received_file_name> db_delete_unfinished_files_from(std::string sender) {
    store_session session;
    db_transaction transaction(session.db());
    std::vector<received_file_name> files = delete_unfinished_files_from(session.db(), sender);
    transaction.commit();
    return files;
}

std::vector<received_file_name> db_take_superseded_files(const std::vector<arrived_file>& arrived) {
    std::vector<received_file_name> files;
    if (arrived.empty()) return files;
    store_session session;
    db_transaction transaction(session.db());
    const std::string which =
        " from files_to_receive where sender = ? and filename = ? and id <> ? and status not in ('queued', "
        "'complete', 'complete_sent')";
    SQLite::Statement select(session.db(), "select id, filename, download_id" + which);
    SQLite::Statement update(session.db(),
                             "update files_to_receive set bytes_transferred = 0 where id in (select id" + which + ")");
    for (const arrived_file& file : arrived) {
        SQLite::bind(select, file.sender, file.name, file.file_id);
        while (select.executeStep())
            files.push_back({column_text(select, 0), column_text(select, 1), column_text(select, 2)});
        select.reset();
        select.clearBindings();
        SQLite::bind(update, file.sender, file.name, file.file_id);
        update.exec();
        update.reset();
        update.clearBindings();
    }
    transaction.commit();
    return files;
}

bool db_may_store_download(const std::vector<Json>& files, std::string download_id, std::string sender) {
    store_session session;
    return may_store(session.db(), files, download_id, sender);
}

}  // namespace vandrel
