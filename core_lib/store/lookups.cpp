#include "core_lib/store/lookups.h"

#include "core_lib/store/db_session.h"

namespace vandrel {

namespace {

// Whether the query, its "?" bound to the texts in order, finds a row.
template <typename... Texts>
bool finds_row(const char* sql, const Texts&... texts) {
    store_session session;
    SQLite::Statement select(session.db(), sql);
    SQLite::bind(select, texts...);
    return select.executeStep();
}

}  // namespace

bool db_upload_exists(std::string upload_id) { return finds_row("select 1 from uploads where id = ?", upload_id); }

bool db_file_to_send_in_upload(std::string file_id, std::string upload_id) {
    return finds_row("select 1 from files_to_send where id = ? and upload_id = ?", file_id, upload_id);
}

bool db_download_exists(std::string download_id) {
    return finds_row("select 1 from downloads where id = ?", download_id);
}

bool db_file_to_receive_in_download(std::string file_id, std::string download_id) {
    return finds_row("select 1 from files_to_receive where id = ? and download_id = ?", file_id, download_id);
}

bool db_files_to_send_all_in_upload(const std::vector<Json>& files, std::string upload_id) {
    store_session session;
    SQLite::Statement select(session.db(), "select 1 from files_to_send where id = ? and upload_id = ?");
    for (const Json& file : files) {
        SQLite::bind(select, file["id"].string_value(), upload_id);
        if (!select.executeStep()) return false;
        select.reset();
    }
    return true;
}

Json db_get_chat_row(std::string id) {
    store_session session;
    SQLite::Statement select(session.db(), "select sender, receiver, type, data from chats where id = ?");
    select.bind(1, id);
    if (!select.executeStep()) return Json();
    return Json::object{{"sender", column_text(select, 0)},
                        {"receiver", column_text(select, 1)},
                        {"type", column_text(select, 2)},
                        {"data", column_text(select, 3)}};
}

bool db_chat_exists(std::string id) { return finds_row("select 1 from chats where id = ?", id); }

bool db_chats_with_peer_exist(std::string peer) {
    return finds_row("select 1 from chats where sender = ? or receiver = ? limit 1", peer, peer);
}

bool db_device_known(std::string id) { return finds_row("select 1 from devices where id = ?", id); }

bool db_shared_file_exists(std::string id) { return finds_row("select 1 from shared_files where id = ?", id); }

}  // namespace vandrel
