// The one way a chat enters the store ("/create_chat", and the handlers that build
// chats: "/mirror_notification", "/create_upload", "/create_download").
// handle_create_chat checks the whole request before it answers, so that "success"
// means the chat is kept: an empty id, sender or receiver, an id that may name nothing
// stored or that another sender holds, and from a peer a text over its limit, too many
// files, sizes that are no byte counts or add up past what the store can count, a
// sender that is not the device proven at the request's address over a connection that
// showed its pinned key, a chat for another device or an offered upload, are each
// answered with their error code and nothing is kept. The interface's own chats meet
// the same limits (ids, text, offered files) with the same codes, since every peer
// would refuse them. The interface speaks for this device ("forbidden" otherwise) to a
// device it knows ("unknown_receiver"); an id it used before answers success when the
// chat is the same one (nothing is done again), and "id_in_use" when it is another (an
// upload's id may carry more files: the pickers send their files in pages under one
// id). "success" comes only once the chat is stored, so that a device that stops right
// after it still has it: a request of at most 100 serialised characters on the
// caller's thread, a longer one on the chat lane, in the order of arrival. "busy" (try
// again later, nothing was kept or will be told) when the lane's queue is full, when
// the lane did not take it up in time (chat_lane_wait for the interface's,
// peer_chat_lane_wait for a peer's, whose call waits only so long: peer_deadlines.h; it
// is withdrawn then), or when the store failed (a full disk, an I/O error).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"
#include "core_lib/foundation/peer_deadlines.h"
#include "core_lib/platform/platform_services.h"

namespace vandrel {

// Serialised requests up to this length are processed on the caller's thread.
inline constexpr std::size_t inline_chat_limit = 100;

std::string handle_create_chat(Json chat, const api_origin& origin);

// "" when the chat may be processed, else the error code to answer: "empty_id",
// "empty_sender", "empty_receiver", "invalid_id", "too_long", "invalid_type" (not a
// text or a transfer), "empty_files" (a transfer without files), "too_many_files",
// "invalid_file_size", "too_large", "id_taken" or "forbidden"; from the interface also
// "unknown_receiver", "id_in_use" and "file_not_found" (an offered storage path names
// no file). Reads the store and, for a sender not yet proven at the origin, proves it
// (a call to that address); a peer that starts a history here finds a place among those
// with one (make_room_for_history, peer_directory.h).
std::string check_chat_request(const Json& chat, const api_origin& origin);

// The checks of check_chat_request that need neither the store nor the network, the
// limits included.
std::string check_chat_format(const Json& chat, const api_origin& origin);

// Stores the chat with its transfer in one transaction, records its analytics event,
// tells the interface ("new_chat", a toast for an incoming chat) and wakes the resend
// loop for an outgoing one. A chat or offer stored before under its id changes nothing
// and is told nothing again; only an offer's new files are added and told. "" once the
// chat is kept (now, or by an earlier delivery of it), else the error code of a chat
// that check_chat_format or the store refuses. A store that fails throws, with nothing
// kept.
// `receiver_key`, for the interface's chat, is the key its receiver's row held when the
// request was checked: the chat is kept only while the row still holds it
// ("unknown_receiver" otherwise). A stranger's chat that alone passes what strangers
// keep is "busy", and so is a peer's chat whose sender's row no longer holds the key
// its connection showed; nothing is kept then.
std::string process_chat(const Json& chat, const api_origin& origin,
                         const std::optional<std::string>& receiver_key = std::nullopt);

// Whom a toast for something the device sent speaks for: a known peer or a stranger.
toast_from toast_from_peer(const std::string& device_id);

}  // namespace vandrel
