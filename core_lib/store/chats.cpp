#include "core_lib/store/chats.h"

#include <optional>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

std::optional<std::string> stored_sender(SQLite::Database& db, const std::string& id) {
    SQLite::Statement select(db, "select sender from chats where id = ?");
    select.bind(1, id);
    std::optional<std::string> sender;
    while (select.executeStep()) sender = column_text(select, 0);
    return sender;
}

std::string single_text(SQLite::Database& db, const char* sql, const std::string& id) {
    SQLite::Statement select(db, sql);
    select.bind(1, id);
    std::string result;
    while (select.executeStep()) result = column_text(select, 0);
    return result;
}

}  // namespace

chat_row store_chat_row(store_session& session, const std::string& own_id, const std::string& account,
                        const std::string& id, const std::string& sender, const std::string& receiver,
                        const std::string& type, const std::string& data,
                        const std::optional<std::string>& receiver_key, const std::optional<std::string>& sender_key) {
    if (!is_safe_id(id)) return chat_row::refused;
    // A peer's chat is kept only by the row it was proven by: a row given to a newcomer
    // meanwhile took the peer's history with it, and the next claimant of the id starts
    // with none.
    if (sender != own_id && sender_key && device_row_key(session.db(), sender) != sender_key)
        return chat_row::sender_changed;
    // The user's chat goes only to the device, and the key, the request was checked
    // against, and makes that device known.
    if (marks_known(own_id, sender, receiver)) {
        if (receiver_key && device_row_key(session.db(), receiver) != receiver_key) return chat_row::receiver_changed;
        mark_known(session.db(), receiver);
    }
    const std::optional<std::string> previous_sender = stored_sender(session.db(), id);
    if (previous_sender) return *previous_sender == sender ? chat_row::kept : chat_row::refused;

    const std::string now = decimal(now_ms());
    SQLite::Statement insert(session.db(),
                             "insert into chats (id, sender, receiver, type, data, date_created, date_updated, "
                             "account) values(?,?,?,?,?,?,?,?);");
    SQLite::bind(insert, id, sender, receiver, type, data, now, now, account);
    insert.exec();

    std::string message = data;
    if (type == "download") message = "_new_files";
    if (type == "upload") message = "_sent_some_files";
    const std::string& peer = sender == own_id ? receiver : sender;
    SQLite::Statement summary(
        session.db(), "update devices set last_message = ?,date_last_message = ?, date_updated = ? where id = ?");
    SQLite::bind(summary, last_message_preview(message), now, now, peer);
    summary.exec();

    if (sender != own_id) {
        try {
            SQLite::Statement unread(session.db(), "update devices set unread = (unread + 1) where id = ?");
            unread.bind(1, sender);
            unread.exec();
        } catch (const SQLite::Exception& e) {
            session.after([text = std::string(e.what())] { show_toast("sqlite", text); });
        }
    }
    return chat_row::added;
}

bool marks_known(const std::string& own_id, const std::string& sender, const std::string& receiver) {
    return sender == own_id && receiver != own_id;
}

bool db_insert_chat(std::string account, std::string id, std::string sender, std::string receiver, std::string type,
                    std::string data) {
    if (!is_safe_id(id)) return false;
    const std::string own_id = get_userid();
    chat_row row = chat_row::refused;
    {
        store_session session;
        db_transaction transaction(session.db());
        row = store_chat_row(session, own_id, account, id, sender, receiver, type, data, std::nullopt, std::nullopt);
        if (row != chat_row::added && row != chat_row::kept) return false;
        transaction.commit();
    }
    if (row == chat_row::added)
        keep_peer_ip(sender == own_id ? receiver : sender, marks_known(own_id, sender, receiver));
    return true;
}

bool db_mark_chat_failed(std::string id) {
    store_session session;
    SQLite::Statement update(session.db(), "update chats set status = 'failed', date_updated = ? where id = ?");
    update.bind(1, decimal(now_ms()));
    update.bind(2, id);
    return update.exec() > 0;
}

void tell_chat_failed(const std::string& chat_id, const std::string& peer, const std::string& error_code) {
    send_to_ui(
        Json(Json::object{
                 {"action", "chat_failed"}, {"chat_id", chat_id}, {"device_id", peer}, {"error_code", error_code}})
            .dump());
}

bool db_mark_chat_sent(std::string id) {
    store_session session;
    SQLite::Statement update(session.db(), "update chats set sent=1, date_updated = ? where id = ?");
    update.bind(1, decimal(now_ms()));
    update.bind(2, id);
    update.exec();
    return true;
}

bool db_peer_took_a_chat(std::string peer) {
    store_session session;
    SQLite::Statement select(session.db(), "select 1 from chats where receiver = ? and sent = '1' limit 1");
    select.bind(1, peer);
    return select.executeStep();
}

std::vector<Json> db_get_unsent_chats(std::string receiver, std::string type) {
    store_session session;
    SQLite::Statement select(
        session.db(),
        "select id, sender, receiver, type, data, account, (select key_sha256 from devices where devices.id = "
        "chats.receiver) from chats where receiver = ? and sent != 1 and status != 'failed' and type = ? order by "
        "date_created asc limit 10");
    select.bind(1, receiver);
    select.bind(2, type);
    std::vector<Json> result;
    while (select.executeStep()) {
        result.push_back(Json::object{
            {"id", column_text(select, 0)},
            {"sender", column_text(select, 1)},
            {"receiver", column_text(select, 2)},
            {"type", column_text(select, 3)},
            {"data", column_text(select, 4)},
            {"account", column_text(select, 5)},
            {"receiver_key", column_text(select, 6)},
        });
    }
    return result;
}

std::string db_get_chat_receiver(std::string id) {
    store_session session;
    return single_text(session.db(), "select receiver from chats where id = ?", id);
}

std::string db_get_chat_sender(std::string id) {
    store_session session;
    return single_text(session.db(), "select sender from chats where id = ?", id);
}

void db_delete_chats_with_peer(std::string peer) {
    store_session session;
    db_transaction transaction(session.db());
    SQLite::Statement remove(session.db(), "delete from chats where (sender = ? or receiver = ?);");
    remove.bind(1, peer);
    remove.bind(2, peer);
    remove.exec();
    // The summary copies the conversation: it goes with it, whatever else stays.
    SQLite::Statement summary(session.db(), "update devices set last_message = '' where id = ?");
    summary.bind(1, peer);
    summary.exec();
    transaction.commit();
}

bool db_chat_id_free_for(std::string id, std::string sender) {
    if (!is_safe_id(id)) return false;
    store_session session;
    const std::optional<std::string> previous_sender = stored_sender(session.db(), id);
    return !previous_sender || *previous_sender == sender;
}

}  // namespace vandrel
