#include "core_lib/api/transfer_control_handlers.h"

#include <exception>
#include <map>
#include <set>

#include "core_lib/api/api_origin.h"
#include "core_lib/api/api_reply.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/net/transfer/upload_progress.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/chat_views.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/lookups.h"
#include "core_lib/store/progress.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

std::string handle_stop_download(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string refusal = id_refusal(id, db_download_exists);
    if (!refusal.empty()) return reply_error_code(refusal);
    // Stopped before the answer; a store that refuses it changes nothing.
    try {
        stop_download(id);
    } catch (const std::exception& e) {
        log_error("api", "download ", id, " not stopped: ", e.what());
        return reply_error_code(error_busy);
    }
    return reply_success();
}

std::string handle_stop_upload(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string refusal = id_refusal(id, db_upload_exists);
    if (!refusal.empty()) return reply_error_code(refusal);
    // Stays stopped until the upload is resumed or sent again, also across a restart.
    stopped_upload_id().add(id);
    db_stop_upload(id);
    return reply_success();
}

std::string handle_download_file(Json params, const api_origin&) {
    const std::string& file_id = params["file_id"].string_value();
    const std::string& download_id = params["download_id"].string_value();
    const std::string refusal = file_id_refusal(file_id, download_id, db_file_to_receive_in_download);
    if (!refusal.empty()) return reply_error_code(refusal);
    // The file's own row names its sender, also after the chat was erased.
    const std::string sender = db_get_file_to_receive(file_id)["sender"].string_value();
    if (sender.empty() || get_peer_ip(sender).empty()) return reply_error_message(error_not_same_wifi);
    // Queued before the answer: "success" means the store holds the file as queued.
    try {
        queue_download(file_id, download_id);
    } catch (const std::exception& e) {
        log_error("api", "file ", file_id, " not queued: ", e.what());
        return reply_error_code(error_busy);
    }
    return reply_success();
}

namespace {

// What the interface hears of completions the store keeps: each file's last progress
// record (its whole size), then "download_completed" once for each chat.
void tell_completed_downloads(const Json::array& files) {
    std::set<std::string> chat_ids;
    // Each upload's totals are read once, after the completions: a notice of many files
    // does not sum all of its upload's rows again for each.
    std::map<std::string, transfer_totals> totals;
    for (const Json& file : files) {
        const std::string& chat_id = file["chat_id"].string_value();
        chat_ids.insert(chat_id);
        // The receiver has it whole: the sender's last record says so.
        const Json sent = db_get_file_to_send(file["id"].string_value());
        if (sent.is_null()) continue;
        auto known = totals.find(chat_id);
        if (known == totals.end()) known = totals.emplace(chat_id, db_get_upload_totals(chat_id)).first;
        send_stored_upload_progress(sent, chat_id, stored_file_size(sent), &known->second);
    }
    for (const std::string& chat_id : chat_ids) {
        send_to_ui(Json(Json::object{{"action", "download_completed"}, {"chat_id", chat_id}}).dump());
    }
}

}  // namespace

std::string handle_completed_downloads(Json params, const api_origin& origin) {
    Json::array files = params["files"].array_items();
    if (!is_local_origin(origin)) {
        if (files.size() > limits::files_per_request) return reply_error_code(error_too_many_files);
        for (const Json& file : files) {
            if (file["id"].string_value().size() > limits::id_bytes ||
                file["chat_id"].string_value().size() > limits::id_bytes) {
                return reply_error_code(error_too_long);
            }
        }
        // Only the files offered to the device proven at this address over its own key:
        // no other peer's uploads, no chats it made up.
        const std::vector<std::string> senders = devices_speaking_for(origin);
        if (senders.empty()) return reply_error_code(error_forbidden);
        files = db_files_offered_to(senders, files);
    }
    // Answered once the completions are kept: a receiver told "success" marks the files
    // reported and never sends them again. A store that fails kept none of them.
    try {
        db_complete_file_to_send(files);
    } catch (const std::exception& e) {
        log_error("api", "completions not stored: ", e.what());
        return reply_error_code(error_busy);
    }
    try {
        tell_completed_downloads(files);
    } catch (const std::exception& e) {
        // Kept all the same: the interface reads the uploads' state anew.
        log_error("api", "completions not told: ", e.what());
    }
    return reply_success();
}

std::string handle_chat_info(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string refusal = id_refusal(id, db_chat_exists);
    if (!refusal.empty()) return reply_error_code(refusal);
    return db_get_chat_json(id).dump();
}

}  // namespace vandrel
