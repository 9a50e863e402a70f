// The devices table: one row per peer met, with its alias, system text, last stored
// address, avatar, mirroring flag, chat summary (last message, its time, unread) and the
// digest of its public key.
// Device records hold only JSON strings; "ip" is where the peer was seen while the
// core runs (the peer directory), not the stored last_ip.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/store/downloads.h"

namespace vandrel {

// Distinct non-empty stored addresses, most recently updated device first, at most 10;
// on a failure, what was read so far.
std::vector<std::string> db_get_recent_peer_ips();
std::string db_get_device_last_ip(std::string id);
int db_get_total_unread();
bool db_get_device_send_notifications(std::string id);
// Full records of the rows updated after `since` (every row for 0).
std::vector<Json> db_get_devices_updated_since(std::uint64_t since);
// Short record {"id", "alias", "sys_info", "date_updated", "ip"}, or null.
Json db_get_device(std::string id);

// This device is never a peer of its own: every chat names it, so a row under its id
// would be a stranger that takes the user's conversations with it. No write below stores
// one; the interface answers "forbidden" when asked to.
bool is_own_device_id(const std::string& id);

// Writes the row when it is new or its alias or address changed, keeping the summary,
// avatar and mirroring flag; then sends "peers_updated". False when the write failed
// (the row stays as it was) or the id is this device's own (nothing written); callers
// that answer nobody may pass that by.
bool db_upsert_device(std::string id, std::string sys_info, std::string alias, std::string ip);
// What a proven peer says of itself, written as db_upsert_device does (never under this
// device's own id) but only to a row that is there: a device that went meanwhile
// (pushed out by newcomers) is not brought back past the table's limit;
// db_admit_device makes a peer's row.
void db_update_device(const std::string& id, const std::string& sys_info, const std::string& alias,
                      const std::string& ip);
// Stores the picture while all pictures together stay within limits::avatar_total_bytes;
// to make room it clears the pictures of devices this one has no chats with, oldest
// first. A text over limits::avatar_bytes or that is no picture (picture_text.h) is not
// stored. False when the picture was not stored.
bool db_set_device_avatar(std::string id, std::string avatar);
// What a device's summary keeps of a message: its first limits::last_message_bytes,
// cut where no UTF-8 character is split.
std::string last_message_preview(const std::string& message);
// Inside the caller's transaction: every summary is held to that bound, and one left by
// a history that went (an older core kept them) is cleared; part of the start-up purge.
void keep_summaries_within_bounds(SQLite::Database& db);
// Inside the caller's transaction: the stored pictures are held to what
// db_set_device_avatar keeps (each a picture of at most limits::avatar_bytes, all
// within limits::avatar_total_bytes, the devices updated last kept first); others are
// cleared. Pictures an older core kept unchecked are settled by it at start-up.
void keep_avatars_within_bounds(SQLite::Database& db);
// Sends "peers_updated" always; false when the write failed.
bool db_set_device_send_notifications(int value, std::string id);
void db_touch_device(std::string id);

// The SHA-256 of the public key the peer showed when this device first reached it, or
// "" (none yet, or forgotten). Setting "" forgets it; false when there is no such row.
std::string db_get_device_key(std::string id);
// The same, nullopt when the device has no row; also inside the caller's transaction.
std::optional<std::string> db_get_device_row_key(const std::string& id);
std::optional<std::string> device_row_key(SQLite::Database& db, const std::string& id);
bool db_set_device_key(std::string id, std::string key);
// Pins the key unless one is pinned already (making the row, dated now, when there is
// none), in one step; returns the key pinned afterwards, which differs from `key` when
// the peer had shown another one before, and is "" (nothing written) for this device's
// own id.
std::string db_pin_device_key(std::string id, std::string key);
void db_mark_device_read(std::string id);

// True when a chat or a transfer with the device is stored: what this device has with
// a peer, kept by the directory (peer_addresses.h).
bool db_device_has_history(std::string id);
// The SQL condition that no chat or transfer names the devices row named `row`.
std::string without_history_condition(const std::string& row);

// What a newcomer's room cost: the devices (strangers, known_peers.h) that gave their
// rows, and their files to receive still to come. A row goes with everything that names
// its id, in the same transaction: its chats both ways, its offers and their files, the
// uploads to it, its stored address; a later claim of the id is a newcomer with an empty
// history. The directory
// forgets each such device; what runs of the files and their partial files are for
// the caller to end (peer_directory.h does).
struct given_rows {
    std::vector<std::string> devices;
    std::vector<received_file_name> files;
};
// Inside the caller's transaction: the strangers' rows go with everything that names
// them, their files still to come into `given`; a known peer's row is never given. The
// directory's part is for the caller, after the commit. A row under this device's own id
// goes alone: what names it is the user's own.
void give_rows(SQLite::Database& db, const std::vector<std::string>& ids, given_rows& given);
// Inside the caller's transaction: that peer's side of the conversation (as above: the
// rows where it is sender or receiver), its row aside; its files still to come are
// added to `files`.
void delete_history_of(SQLite::Database& db, const std::string& id, std::vector<received_file_name>& files);
// Room for the device to start a history (a chat or a transfer stored): when it is a
// stranger with no history and a pinned key yet and limits::devices_with_history other
// strangers with a pinned key have one, those met longest ago (the oldest date_updated)
// give their rows, and their files still to come, until it fits. Known peers have room
// of their own: their rows never go, and they need none.
given_rows db_make_room_for_history(const std::string& id);
// Room for one more device row: while the table holds limits::stored_devices strangers'
// rows or more (known peers' are kept beside them), the oldest strangers go, first those
// without history (those without a pinned key first), then those with a history and no
// pinned key, then those with both (each giving its files still to come). A known peer
// never goes. False when none may go.
bool db_make_room_for_device(given_rows& given);
// A device's key pinned as db_pin_device_key does, a new id first given room as
// db_make_room_for_device does and, when it comes back with a history (its row went
// before), a place among the devices with one as db_make_room_for_history gives;
// admissions run one at a time, so devices met at once never grow the table past its
// limit. nullopt: a new id found no room, or the id is this device's own.
std::optional<std::string> db_admit_device(const std::string& id, const std::string& key, given_rows& given);

// Inside the caller's transaction: the row an older core stored under this device's own
// id goes alone, none of the chats that name it; true when there was one.
bool drop_own_device_row(SQLite::Database& db);

// The stored part of the directory forgets the devices that gave their rows, once their
// transaction committed: each is a newcomer when it comes back.
void forget_given_rows(const given_rows& given);
// What strangers keep (limits::strangers_kept_bytes, counted as kept_bytes.h says), inside
// the caller's transaction: the rows of the strangers met longest ago, other than
// `sender`, go while the strangers' counts pass the ceiling, into `given` (the
// directory's part is for the caller, after the commit): false, with nothing given, when
// the others' rows would not bring it under.
bool keep_strangers_under_ceiling(SQLite::Database& db, const std::string& sender, given_rows& given);

}  // namespace vandrel
