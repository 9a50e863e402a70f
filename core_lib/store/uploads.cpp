#include "core_lib/store/uploads.h"

#include <algorithm>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/known_peers.h"

namespace vandrel {

namespace {

// The upload of the file while the receiver has not fetched the file whole, or "".
std::string upload_being_fetched(SQLite::Database& db, const std::string& file_id) {
    SQLite::Statement select(db, "select upload_id from files_to_send where id = ? and bytes_transferred < filesize");
    select.bind(1, file_id);
    std::string upload_id;
    while (select.executeStep()) upload_id = column_text(select, 0);
    return upload_id;
}

// After a write to one of its files: the upload's chat dated `now` once nothing of it is
// left to fetch.
void date_upload_if_taken(SQLite::Database& db, const std::string& upload_id, const std::string& now) {
    if (upload_id.empty()) return;
    SQLite::Statement dated(db,
                            "update chats set date_updated = ?1 where id = ?2 and not " + upload_left_to_fetch("?2"));
    SQLite::bind(dated, now, upload_id);
    dated.exec();
}

}  // namespace

std::string upload_left_to_fetch(const std::string& chat_id) {
    return "exists (select 1 from files_to_send f where f.upload_id = " + chat_id +
           " and f.bytes_transferred < f.filesize)";
}

std::vector<Json> store_upload_rows(SQLite::Database& db, const std::vector<Json>& files, const std::string& account,
                                    const std::string& upload_id, const std::string& sender,
                                    const std::string& receiver) {
    const std::string now = decimal(now_ms());
    // A file stored before stays as it is (sent, its progress, a pause); a new one of an
    // upload the user paused is paused with it.
    SQLite::Statement insert(db,
                             "insert or ignore into files_to_send (id, filename, fileurl, filesize, date_created, "
                             "date_updated, upload_id, receiver, status) values(?, ?, ?, ?, ?, ?, ?, ?, "
                             "coalesce((select 'paused' from uploads where id = ? and status = 'paused'), ''))");
    std::vector<Json> added;
    for (const Json& file : files) {
        SQLite::bind(insert, file["id"].string_value(), file["filename"].string_value(), file["fileurl"].string_value(),
                     file["filesize"].string_value(), now, now, upload_id, receiver, upload_id);
        if (insert.exec() > 0) added.push_back(file);
        insert.reset();
        insert.clearBindings();
    }
    SQLite::Statement upload(db,
                             "insert or ignore into uploads (id, sender, receiver, sent, date_created, date_updated, "
                             "account) values(?, ?, ?, ?, ?, ?, ?);");
    SQLite::bind(upload, upload_id, sender, receiver, std::string("false"), now, now, account);
    if (upload.exec() == 0 && !added.empty()) {
        SQLite::Statement dated(db, "update uploads set date_updated = ? where id = ?");
        SQLite::bind(dated, now, upload_id);
        dated.exec();
    }
    // An upload makes its receiver known, in the transaction of its chat.
    mark_known(db, receiver);
    return added;
}

void db_store_upload(const std::vector<Json>& files, std::string account, std::string upload_id, std::string sender,
                     std::string receiver) {
    store_session session;
    db_transaction transaction(session.db());
    store_upload_rows(session.db(), files, account, upload_id, sender, receiver);
    transaction.commit();
}

std::vector<Json> db_get_unsent_files_of_upload(std::string upload_id) {
    store_session session;
    SQLite::Statement select(
        session.db(),
        "select id, filename, filesize  from files_to_send where upload_id = ? and sent != 1 order by "
        "date_created asc limit 1000");
    select.bind(1, upload_id);
    std::vector<Json> result;
    while (select.executeStep()) {
        result.push_back(Json::object{{"id", column_text(select, 0)},
                                      {"filename", column_text(select, 1)},
                                      {"filesize", column_text(select, 2)}});
    }
    return result;
}

void db_mark_file_to_send_sent(const std::vector<std::string>& file_ids) {
    store_session session;
    db_transaction transaction(session.db());
    for (const std::string& id : file_ids) {
        SQLite::Statement update(session.db(), "update files_to_send set sent=1, date_updated = ? where id = ?");
        update.bind(1, decimal(now_ms()));
        update.bind(2, id);
        update.exec();
    }
    transaction.commit();
}

bool db_mark_upload_sent_if_offered(std::string upload_id) {
    store_session session;
    SQLite::Statement update(session.db(),
                             "update chats set sent=1, date_updated = ? where id = ? and not exists (select 1 from "
                             "files_to_send where upload_id = ? and sent != 1)");
    SQLite::bind(update, decimal(now_ms()), upload_id, upload_id);
    return update.exec() > 0;
}

void db_reset_upload_for_resend(std::string upload_id) {
    store_session session;
    const std::string now = decimal(now_ms());
    // Both rows or neither: a half reset would announce files of a chat marked sent.
    db_transaction transaction(session.db());
    SQLite::Statement files(
        session.db(), "update files_to_send set sent=0, bytes_transferred = 0, date_updated = ? where upload_id = ?");
    files.bind(1, now);
    files.bind(2, upload_id);
    files.exec();
    SQLite::Statement chat(session.db(), "update chats set sent=0, date_updated = ? where id = ?");
    chat.bind(1, now);
    chat.bind(2, upload_id);
    chat.exec();
    transaction.commit();
}

void db_set_file_to_send_status(std::string file_id, std::string upload_id, std::string status) {
    store_session session;
    SQLite::Statement update(session.db(), "update files_to_send set status = ? where id = ? and upload_id = ?");
    SQLite::bind(update, status, file_id, upload_id);
    update.exec();
}

void db_set_upload_status(std::string upload_id, std::string status) {
    store_session session;
    db_transaction transaction(session.db());
    for (const char* sql : {"update files_to_send set status = ? where upload_id = ?",
                            "update chats set status = ? where id = ?", "update uploads set status = ? where id = ?"}) {
        SQLite::Statement update(session.db(), sql);
        update.bind(1, status);
        update.bind(2, upload_id);
        update.exec();
    }
    transaction.commit();
}

void db_stop_upload(std::string upload_id) {
    store_session session;
    SQLite::Statement update(session.db(), "update uploads set status = 'stopped' where id = ?");
    update.bind(1, upload_id);
    update.exec();
}

void db_set_file_to_send_progress(std::uint64_t bytes_transferred, std::string file_id) {
    db_set_files_to_send_progress({{std::move(file_id), bytes_transferred}});
}

void db_set_files_to_send_progress(const std::vector<std::pair<std::string, std::uint64_t>>& positions) {
    if (positions.empty()) return;
    store_session session;
    db_transaction transaction(session.db());
    const std::string now = decimal(now_ms());
    // A file the receiver confirmed stays complete.
    SQLite::Statement update(session.db(),
                             "update files_to_send set bytes_transferred = ? where id = ? and "
                             "coalesce(bytes_transferred, 0) < coalesce(filesize, 0)");
    for (const auto& [file_id, bytes] : positions) {
        const std::string upload_id = upload_being_fetched(session.db(), file_id);
        update.bind(1, decimal(bytes));
        update.bind(2, file_id);
        update.exec();
        update.reset();
        date_upload_if_taken(session.db(), upload_id, now);
    }
    transaction.commit();
}

void db_complete_file_to_send(const std::vector<Json>& files) {
    store_session session;
    // The completions and the receiver's summary together, or neither: a notice answered
    // only once all of it is kept.
    db_transaction transaction(session.db());
    std::string last_id;
    const std::string now = decimal(now_ms());
    SQLite::Statement complete(session.db(), "update files_to_send set bytes_transferred = filesize where id = ? ");
    for (const Json& file : files) {
        last_id = file["id"].string_value();
        const std::string upload_id = upload_being_fetched(session.db(), last_id);
        complete.bind(1, last_id);
        complete.exec();
        complete.reset();
        date_upload_if_taken(session.db(), upload_id, now);
    }
    std::string receiver, filename;
    if (!last_id.empty()) {
        SQLite::Statement select(session.db(), "select receiver, filename from files_to_send where id = ?");
        select.bind(1, last_id);
        while (select.executeStep()) {
            receiver = column_text(select, 0);
            filename = column_text(select, 1);
        }
    }
    bool summary_changed = false;
    if (!receiver.empty()) {
        SQLite::Statement update(session.db(),
                                 "update devices set last_message = ?, date_last_message = ?, date_updated = ?, "
                                 "unread = (unread + 1) where id = ?");
        SQLite::bind(update, last_message_preview("_download_complete_" + filename), now, now, receiver);
        summary_changed = update.exec() > 0;
    }
    transaction.commit();
    if (summary_changed) session.after([] { send_to_ui(Json(Json::object{{"action", "peers_updated"}}).dump()); });
}

std::vector<std::string> db_delete_uploads_to(std::string receiver) {
    store_session session;
    db_transaction transaction(session.db());
    std::vector<std::string> ids;
    SQLite::Statement select(session.db(), "select id from uploads where receiver = ?");
    select.bind(1, receiver);
    while (select.executeStep()) ids.push_back(column_text(select, 0));
    SQLite::Statement files(session.db(),
                            "delete from files_to_send where receiver = ? or upload_id in (select id from uploads "
                            "where receiver = ?)");
    SQLite::bind(files, receiver, receiver);
    files.exec();
    SQLite::Statement uploads(session.db(), "delete from uploads where receiver = ?");
    uploads.bind(1, receiver);
    uploads.exec();
    transaction.commit();
    return ids;
}

Json db_get_file_to_send(std::string file_id) {
    store_session session;
    SQLite::Statement select(
        session.db(),
        "select f.id, f.filename, f.filesize, f.fileurl, f.receiver, f.status, coalesce(u.status, ''), "
        "coalesce(f.bytes_transferred, 0) from files_to_send f left join uploads u on u.id = f.upload_id where f.id = "
        "? ");
    select.bind(1, file_id);
    Json result;
    while (select.executeStep()) {
        result = Json::object{
            {"id", column_text(select, 0)},
            {"filename", column_text(select, 1)},
            {"filesize", column_text(select, 2)},
            {"fileurl", column_text(select, 3)},
            {"receiver", column_text(select, 4)},
            {"status", column_text(select, 5)},
            {"upload_status", column_text(select, 6)},
            {"bytes_transferred", column_text(select, 7)},
        };
    }
    return result;
}

std::vector<Json> db_files_offered_to(const std::vector<std::string>& receivers, const std::vector<Json>& files) {
    store_session session;
    SQLite::Statement select(session.db(), "select receiver, upload_id from files_to_send where id = ?");
    std::vector<Json> offered;
    for (const Json& file : files) {
        select.bind(1, file["id"].string_value());
        while (select.executeStep()) {
            const std::string receiver = column_text(select, 0);
            const bool to_one_of_them = std::find(receivers.begin(), receivers.end(), receiver) != receivers.end();
            if (to_one_of_them && column_text(select, 1) == file["chat_id"].string_value()) offered.push_back(file);
        }
        select.reset();
    }
    return offered;
}

}  // namespace vandrel
