#include "core_lib/api/chat_history_handlers.h"

#include <utility>

#include "core_lib/api/api_reply.h"
#include "core_lib/api/request_values.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/upload_ends.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/chat_history.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/lookups.h"

namespace vandrel {

namespace {

void send_feedback(const std::string& peer, const std::string& feedback) {
    send_to_ui(Json(Json::object{{"action", "feedback_for_peer"}, {"feedback", feedback}, {"peer_id", peer}}).dump());
}

// "loading chats... " now, the empty text when the request ends, answered or failed:
// the interface must not stay on "loading chats...".
class loading_feedback {
public:
    explicit loading_feedback(const std::string& peer) : peer_(peer) { send_feedback(peer_, "loading chats... "); }
    ~loading_feedback() { send_feedback(peer_, ""); }
    loading_feedback(const loading_feedback&) = delete;
    loading_feedback& operator=(const loading_feedback&) = delete;

private:
    const std::string& peer_;
};

}  // namespace

std::string handle_get_chats_for_peer(Json params, const api_origin&) {
    const std::uint64_t start = read_offset(params["start"]);
    const std::string& account = params["account"].string_value();
    const std::string& peer = params["peer"].string_value();
    Json chats;
    {
        const loading_feedback feedback(peer);
        chats = db_get_chats_with_peer(start, account, peer);
    }
    return reply_success_with({{"chats", std::move(chats)}});
}

std::string handle_erase_chats_for_peer(Json params, const api_origin&) {
    const std::string& peer = params["peer"].string_value();
    // Every chat names this device: its own id is no peer whose conversation could go.
    if (!peer.empty() && is_own_device_id(peer)) return reply_error_code(error_forbidden);
    // A peer erased before is still a known device: erasing it again is no error.
    const std::string refusal =
        id_refusal(peer, [](std::string id) { return db_device_known(id) || db_chats_with_peer_exist(std::move(id)); });
    if (!refusal.empty()) return reply_error_code(refusal);
    db_delete_chats_with_peer(peer);
    // What the peer offered and has not arrived goes with the conversation, partial
    // files and all; what arrived stays.
    forget_unfinished_downloads(peer);
    // What this device offered the peer goes too: nothing is served for it any more.
    forget_uploads_to(peer);
    // Erasing after a warning of a new key is the user's word for that key; without
    // one the pinned key stays, and after several the user could not tell which.
    if (trust_warned_key(peer) == warned_key::several_keys) {
        return reply_success_with({{"key_kept", "several_new_keys"}});
    }
    return reply_success();
}

}  // namespace vandrel
