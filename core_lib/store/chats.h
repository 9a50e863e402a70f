// The chats table: every chat sent or received, with the peer's summary in devices
// kept up to date as chats are stored. A chat id belongs to the sender that first
// stored it: another sender can never overwrite it, and the same chat delivered again
// changes nothing (it counts as unread once).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"

namespace vandrel {

class store_session;

// Stores the chat and updates the peer's summary; an incoming chat raises the sender's
// unread count. A chat stored before under that id by the same sender is kept as it is
// (a repeat changes nothing): true all the same. False when nothing is kept: an unsafe
// id, or an id held by another sender. Reads the own id first, so it must not be called
// while holding db_lock.
bool db_insert_chat(std::string account, std::string id, std::string sender, std::string receiver, std::string type,
                    std::string data);
// What store_chat_row did with a chat: added or kept as it was, or nothing stored for
// an unsafe id or one another sender holds (refused), for a receiver whose row is gone
// or holds another key than the one given (receiver_changed), or for a peer's chat
// whose sender's row is gone or holds another key than its connection showed
// (sender_changed).
enum class chat_row { added, kept, refused, receiver_changed, sender_changed };
// db_insert_chat inside the caller's transaction, with the own id read before db_lock
// was taken; the caller keeps the peer's address (keep_peer_ip) once it committed. A
// chat of this device to another marks its receiver known (known_peers.h), stored only
// while the receiver's row holds `receiver_key` when one is given. A peer's chat is
// stored only while its sender's row holds `sender_key` when one is given, so that no
// chat outlives the row it was proven by; what its sender keeps counts it (kept_bytes.h).
chat_row store_chat_row(store_session& session, const std::string& own_id, const std::string& account,
                        const std::string& id, const std::string& sender, const std::string& receiver,
                        const std::string& type, const std::string& data,
                        const std::optional<std::string>& receiver_key, const std::optional<std::string>& sender_key);
// Whether storing the chat marks its receiver known: the user's chat to another device.
bool marks_known(const std::string& own_id, const std::string& sender, const std::string& receiver);
bool db_mark_chat_sent(std::string id);
// A chat the peer refused for good (its format or a limit): never offered again.
// False when no such chat is stored.
bool db_mark_chat_failed(std::string id);
// Tells the interface that a chat of this device's user to the peer will not go out:
// {"action": "chat_failed", "chat_id", "device_id", "error_code"}.
void tell_chat_failed(const std::string& chat_id, const std::string& peer, const std::string& error_code);
// Whether db_insert_chat would take the id from that sender: safe, and free or already
// that sender's. Reads only.
bool db_chat_id_free_for(std::string id, std::string sender);
// Undelivered chats (neither sent nor failed) of that type to that receiver, oldest first, at most 10:
// {"id", "sender", "receiver", "type", "data", "account", "receiver_key"}, the last the key pinned for
// the receiver, read with the chat ("" for none).
std::vector<Json> db_get_unsent_chats(std::string receiver, std::string type);
// Whether the peer took a chat this device sent it (one is marked sent): it answered before.
bool db_peer_took_a_chat(std::string peer);
std::string db_get_chat_receiver(std::string id);
std::string db_get_chat_sender(std::string id);
// Deletes the chats in both directions, and the device's last message with them, in one
// transaction; the device stays known or a stranger as it was.
void db_delete_chats_with_peer(std::string peer);

}  // namespace vandrel
