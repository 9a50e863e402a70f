#include "core_lib/api/chat_pipeline.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core_lib/api/api_origin.h"
#include "core_lib/api/api_reply.h"
#include "core_lib/api/api_state.h"
#include "core_lib/api/background_jobs.h"
#include "core_lib/api/request_values.h"
#include "core_lib/foundation/byte_counts.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/mime_types.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/analytics_events.h"
#include "core_lib/store/chat_records.h"
#include "core_lib/store/chat_views.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/lookups.h"
#include "core_lib/store/progress.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

// Every chat and transfer stored here belongs to no account.
const std::string no_account;

struct chat_fields {
    std::string id;
    std::string sender;
    std::string receiver;
    std::string type;
};

chat_fields read_fields(const Json& chat) {
    return {trim(chat["id"].string_value()), trim(chat["sender"].string_value()), trim(chat["receiver"].string_value()),
            chat["type"].string_value()};
}

struct file_totals {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    std::string last_mime_type;

    void add(const Json& entry) {
        ++count;
        // Counted once the offer was found to fit; the analytics never wrap.
        if (!add_byte_count(bytes, parse_u64_or_zero(entry["filesize"].string_value()))) bytes = largest_byte_count;
        last_mime_type = mime_type_for(entry["filename"].string_value());
    }
};

// The download's entries as this device keeps them: a clean name and a local target
// in place of the sender's location. Tells the interface how far it got on long lists.
Json::array prepare_download_entries(const Json::array& received, const std::string& peer_id, std::int64_t started) {
    Json::array entries;
    entries.reserve(received.size());
    std::int64_t last_notice = started;
    const std::size_t total = received.size();
    for (std::size_t i = 0; i < total; ++i) {
        const std::int64_t now = now_ms();
        if (now - last_notice > 1000) {
            send_to_ui(Json(Json::object{{"action", "feedback_for_peer"},
                                         {"peer_id", peer_id},
                                         {"feedback", "Processing download: " + std::to_string(i + 1) + "/" +
                                                          std::to_string(total)}})
                           .dump());
            last_notice = now;
        }
        const Json& entry = received[i];
        const std::string& file_name = entry["filename"].string_value();
        entries.push_back(Json::object{{"filename", safe_relative_path(file_name)},
                                       {"filesize", entry["filesize"].string_value()},
                                       {"fileurl", download_target_for_file(file_name)},
                                       {"isDirectory", entry["isDirectory"].string_value()},
                                       {"id", entry["id"].string_value()}});
    }
    return entries;
}

// "" when every offered file is within the limits; else the error code.
std::string check_offered_files(const Json& files) {
    if (files.array_items().size() > limits::files_per_request) return error_too_many_files;
    std::uint64_t total = 0;
    bool fits = true;
    for (const Json& entry : files.array_items()) {
        const std::string& id = entry["id"].string_value();
        if (id.size() > limits::id_bytes) return error_too_long;
        if (!is_safe_id(id)) return error_invalid_id;
        // A long name is kept cut to the limits of a received path (safe_relative_path),
        // never a reason to refuse the other files.
        if (entry["fileurl"].string_value().size() > limits::file_url_bytes ||
            entry["isDirectory"].string_value().size() > limits::size_text_bytes) {
            return error_too_long;
        }
        // A size that is no byte count would complete an empty file.
        if (!is_byte_count(entry["filesize"].string_value())) return error_invalid_file_size;
        fits = fits && add_byte_count(total, parse_u64_or_zero(entry["filesize"].string_value()));
    }
    // Room and progress are counted over the whole offer.
    return fits ? "" : error_too_large;
}

// "" when the chat is of a type the core delivers and a transfer offers files; else the
// error code. A "files" that is no list reads as the empty list.
std::string check_chat_kind(const chat_fields& fields, const Json& chat) {
    const bool transfer = fields.type == "upload" || fields.type == "download";
    if (!transfer) return fields.type == "text" ? "" : error_invalid_type;
    return chat["data"]["files"].array_items().empty() ? error_empty_files : "";
}

// "" when every file an upload of the interface offers is there to be read; else
// "file_not_found": the receiver could never fetch it.
std::string check_files_exist(const Json& files) {
    for (const Json& entry : files.array_items()) {
        if (find_file_in_folder(entry["fileurl"].string_value()).empty()) return error_file_not_found;
    }
    return "";
}

// "" when the chat's own id and its receiver are within the id limit; else the error code.
std::string check_chat_ids(const chat_fields& fields) {
    return fields.id.size() > limits::id_bytes || fields.receiver.size() > limits::id_bytes ? error_too_long : "";
}

// "" when the chat's text is within the limit; else the error code.
std::string check_chat_text(const Json& data) {
    const std::size_t size = data.is_string() ? data.string_value().size() : data.dump().size();
    return size > limits::text_chat_bytes ? error_too_long : "";
}

// The interface's own chat meets what every peer asks of it, or it would be kept and
// offered again and again to peers that refuse it: its ids, its text, the files it
// offers. A download it records goes to no peer.
std::string check_outgoing_chat(const chat_fields& fields, const Json& chat) {
    std::string refusal = check_chat_ids(fields);
    if (refusal.empty()) refusal = check_chat_kind(fields, chat);
    if (!refusal.empty() || fields.type == "download") return refusal;
    if (fields.type == "upload") return check_offered_files(chat["data"]["files"]);
    return check_chat_text(chat["data"]);
}

// How a chat of the interface compares with what is stored under its id.
enum class stored_as {
    nothing,     // a new id
    same,        // the same chat: it took effect before
    more_files,  // the same upload: this request adds files to it (pickers send pages)
    other        // another chat holds the id
};

stored_as compare_with_stored(const chat_fields& fields, const Json& chat) {
    const Json row = db_get_chat_row(fields.id);
    if (row.is_null()) return stored_as::nothing;
    if (row["sender"].string_value() != fields.sender || row["receiver"].string_value() != fields.receiver ||
        row["type"].string_value() != fields.type) {
        return stored_as::other;
    }
    if (fields.type == "upload") {
        return db_files_to_send_all_in_upload(chat["data"]["files"].array_items(), fields.id) ? stored_as::same
                                                                                              : stored_as::more_files;
    }
    // Any other kind stores its id as its data: only a text has words to differ in.
    if (fields.type == "download") return stored_as::more_files;
    const std::string data = fields.type == "text" ? chat["data"].string_value() : fields.id;
    return row["data"].string_value() == data ? stored_as::same : stored_as::other;
}

// The interface speaks for this device, to a device it knows, an id it used before
// names the same chat (or more files of the same upload), and the files a request that
// is not a repeat offers are there. The self test's made-up device is no peer to write
// to or to fetch from. A download records what a peer sends here, so its
// sender is that peer. The self test ("test") makes up chats of any sender and files,
// and sends this device's own uploads back to it as downloads under the same id: none
// of this is asked of it.
// The key the receiver's row holds now goes with the chat to the store, which keeps it
// only while the row still holds that key.
std::string check_interface_chat(const chat_fields& fields, const Json& chat,
                                 std::optional<std::string>& receiver_key) {
    const std::string& peer = fields.type == "download" ? fields.sender : fields.receiver;
    if (is_self_test_device(peer)) return error_unknown_receiver;
    if (fields.type != "download") {
        if (fields.sender != get_userid()) return error_forbidden;
        receiver_key = db_get_device_row_key(fields.receiver);
        if (!receiver_key) return error_unknown_receiver;
    }
    const stored_as stored = compare_with_stored(fields, chat);
    if (stored == stored_as::other) return error_id_in_use;
    if (fields.type == "upload" && stored != stored_as::same) return check_files_exist(chat["data"]["files"]);
    return "";
}

}  // namespace

std::string check_chat_format(const Json& chat, const api_origin& origin) {
    const chat_fields fields = read_fields(chat);
    if (fields.id.empty()) return "empty_id";
    if (fields.sender.empty()) return "empty_sender";
    if (fields.receiver.empty()) return "empty_receiver";
    if (!is_safe_id(fields.id)) return error_invalid_id;
    if (is_local_origin(origin)) return check_outgoing_chat(fields, chat);

    std::string refusal = check_chat_ids(fields);
    if (!refusal.empty()) return refusal;
    const std::string sender_refusal = check_peer_id(fields.sender);
    if (!sender_refusal.empty()) return sender_refusal == "empty_id" ? "empty_sender" : sender_refusal;
    // A peer speaks for itself, to this device, and offers files only as a download.
    if (fields.receiver != get_userid() || fields.type == "upload") return error_forbidden;
    refusal = check_chat_kind(fields, chat);
    if (!refusal.empty()) return refusal;
    const Json& data = chat["data"];
    if (fields.type == "download") return check_offered_files(data["files"]);
    return check_chat_text(data);
}

namespace {

std::string check_keyed_chat_request(const Json& chat, const api_origin& origin,
                                     std::optional<std::string>& receiver_key) {
    std::string refusal = check_chat_format(chat, origin);
    if (!refusal.empty()) return refusal;
    const chat_fields fields = read_fields(chat);
    if (origin.name == origin_from_ui) {
        refusal = check_interface_chat(fields, chat, receiver_key);
        if (!refusal.empty()) return refusal;
    }
    // Many requests may offer files under one id: what they offer together must fit too.
    const Json::array& files = chat["data"]["files"].array_items();
    if (fields.type == "download" && !db_download_total_fits(files, fields.id)) return error_too_large;
    if (fields.type == "upload" && !db_upload_total_fits(files, fields.id)) return error_too_large;
    // Ids another sender holds would be dropped by the store: say so now.
    const bool free = fields.type == "download" ? db_may_store_download(files, fields.id, fields.sender)
                                                : db_chat_id_free_for(fields.id, fields.sender);
    if (!free) return error_id_taken;
    if (!is_local_origin(origin) && !peer_claim_holds(fields.sender, origin, true)) return error_forbidden;
    // A peer with no history here starts one: the stranger met longest ago makes room.
    if (!is_local_origin(origin)) make_room_for_history(fields.sender);
    return "";
}

}  // namespace

std::string check_chat_request(const Json& chat, const api_origin& origin) {
    std::optional<std::string> receiver_key;
    return check_keyed_chat_request(chat, origin, receiver_key);
}

namespace {

// process_chat, with a store that fails answered "busy": the sender tries again later.
std::string kept_or_busy(const Json& chat, const api_origin& origin, const std::optional<std::string>& receiver_key) {
    try {
        return process_chat(chat, origin, receiver_key);
    } catch (const std::exception& e) {
        log_error("api", "chat ", log_peer_text(chat["id"].string_value()), " not stored: ", e.what());
        return error_busy;
    }
}

// "" once the chat is stored, else the code to answer.
std::string store_chat(Json chat, const api_origin& origin, const std::optional<std::string>& receiver_key) {
    if (chat.dump().size() <= inline_chat_limit) return kept_or_busy(chat, origin, receiver_key);
    // A peer's call waits for the answer only so long (peer_deadlines.h).
    const api_state& api = current_api::get();
    const std::chrono::milliseconds wait = is_local_origin(origin) ? api.chat_lane_wait : api.peer_chat_lane_wait;
    // Written by the lane before it marks the job ended, read only once it did.
    auto outcome = std::make_shared<std::string>(error_busy);
    const bool ended = run_on_chat_lane(
        "process_chat",
        [outcome, chat = std::move(chat), origin, receiver_key] {
            *outcome = kept_or_busy(chat, origin, receiver_key);
        },
        wait);
    return ended ? *outcome : error_busy;
}

}  // namespace

std::string handle_create_chat(Json chat, const api_origin& origin) {
    const std::string id = chat["id"].string_value();
    std::optional<std::string> receiver_key;
    std::string refusal = check_keyed_chat_request(chat, origin, receiver_key);
    // The interface sent it again: it stands as it was, and was told once.
    const bool kept = refusal.empty() && origin.name == origin_from_ui &&
                      compare_with_stored(read_fields(chat), chat) == stored_as::same;
    if (refusal.empty() && !kept) refusal = store_chat(std::move(chat), origin, receiver_key);
    if (!refusal.empty()) return Json(Json::object{{"error_code", refusal}, {"id", id}, {"status", "error"}}).dump();
    return Json(Json::object{{"id", id}, {"status", "success"}}).dump();
}

namespace {

// What the interface and the peers hear of a chat the store kept: its analytics event,
// a toast for an incoming chat, "new_chat", and a wake-up of the resend loop for an
// outgoing one (and for an offer, whose files that arrived before are told to their
// sender again by the next pass). Only what is new is told: a chat stored before, or an
// offer with no new files, tells nothing again.
void tell_kept_chat(const chat_fields& fields, const kept_chat& kept, bool incoming, const std::string& display_text) {
    if (fields.type == "download") trigger_resend();
    if (!kept.chat_added && kept.files_added.empty()) return;
    file_totals totals;
    for (const Json& entry : kept.files_added) totals.add(entry);
    if (fields.type == "upload") {
        record_file_upload_event(totals.count, totals.bytes, totals.last_mime_type);
    } else if (fields.type == "download") {
        record_file_download_event(totals.count, totals.bytes, totals.last_mime_type);
    } else {
        record_chat_event();
    }
    if (incoming)
        show_toast(db_get_device(fields.sender)["alias"].string_value(), display_text, toast_from_peer(fields.sender));
    send_to_ui(Json(Json::object{{"action", "new_chat"}, {"info", db_get_chat_json(fields.id)}}).dump());
    if (!incoming && fields.type != "download") trigger_resend();
}

}  // namespace

toast_from toast_from_peer(const std::string& device_id) {
    return is_known_peer(device_id) ? toast_from::known_peer : toast_from::stranger;
}

std::string process_chat(const Json& chat, const api_origin& origin, const std::optional<std::string>& receiver_key) {
    const std::int64_t started = now_ms();
    std::string refusal = check_chat_format(chat, origin);
    if (!refusal.empty()) return refusal;
    const chat_fields fields = read_fields(chat);
    const Json& data = chat["data"];
    const bool incoming = fields.sender != get_userid();

    chat_record record{no_account,
                       fields.id,
                       fields.sender,
                       fields.receiver,
                       fields.type,
                       fields.type == "text" ? data.string_value() : fields.id,
                       {},
                       receiver_key,
                       is_local_origin(origin) ? std::nullopt : std::optional<std::string>(origin.key)};
    std::string display_text = data.dump();
    if (fields.type == "upload") {
        record.files = data["files"].array_items();
        display_text = "files to send:" + std::to_string(record.files.size());
    } else if (fields.type == "download") {
        const Json::array& received = data["files"].array_items();
        record.files = prepare_download_entries(received, fields.receiver, started);
        display_text = "files to get:" + std::to_string(received.size());
    }
    // One transaction: a store that fails throws here with nothing kept.
    const kept_chat kept = db_store_chat(record);
    // Strangers that gave their rows for this one's chat let go of the rest.
    let_go(kept.given);
    // Refused: nothing kept.
    switch (kept.refused) {
        case chat_refusal::none:
            break;
        case chat_refusal::id_taken:  // an unsafe id, ids another sender holds, more than a download counts
            return error_id_taken;
        case chat_refusal::unknown_receiver:
            return error_unknown_receiver;
        case chat_refusal::strangers_full:
        case chat_refusal::sender_gone:  // proven anew when it comes again, as a newcomer
            return error_busy;
    }
    // An upload new under an id whose upload went with an erased conversation starts
    // unstopped.
    if (kept.chat_added && fields.type == "upload") stopped_upload_id().remove(fields.id);
    // Kept: the answer is "success" whatever the telling meets.
    try {
        tell_kept_chat(fields, kept, incoming, display_text);
    } catch (const std::exception& e) {
        log_error("api", "chat ", fields.id, " kept but not told: ", e.what());
    }
    return "";
}

}  // namespace vandrel
