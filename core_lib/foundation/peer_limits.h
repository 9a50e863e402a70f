// How much a peer (or any other host on the network) may make this device keep, in
// one place. A text over its limit is refused before anything keeps it; the servers
// cut off what is bigger, slower or more numerous than these. Every bound on what is
// kept is measured in bytes (in SQL, sql_bytes_of in store/kept_bytes.h), never in
// characters.
//
// Where a peer's bytes are written on this device, the bound that holds each and where
// it is enforced:
// - devices rows: strangers' stored_devices, known peers' known_devices (store/devices.cpp,
//   store/known_peers.cpp); in each row
//   - id: id_bytes (api/chat_pipeline.cpp, api/peer_identity_handlers.cpp, net/peers);
//   - alias, sysinfo (the model): alias_bytes each (net/peers/peer_identity.cpp,
//     net/discovery/lan_announce.cpp, api/peer_identity_handlers.cpp);
//   - last_ip: an address the socket gave; key_sha256: a digest of 64 characters;
//   - last_message: a preview of last_message_bytes, cleared with the last of the history
//     it copies (store/devices.cpp last_message_preview, triggers in store/kept_bytes.cpp);
//   - avatar: a picture (foundation/picture_text.h) of avatar_bytes at most, all within
//     avatar_total_bytes (store/devices.cpp db_set_device_avatar; settled at start-up by
//     keep_avatars_within_bounds); anything else is not kept.
// - chats rows (texts, offers, mirrored notifications with their title and text):
//   text_chat_bytes and notification_text_bytes each (api/chat_pipeline.cpp,
//   api/notification_handlers.cpp), the budgets below (api/peer_budget_gate.cpp), and for
//   strangers strangers_kept_bytes in kept_bytes (store/chat_records.cpp, store/kept_bytes.cpp).
// - files_to_receive rows: files_per_request an offer, strangers_files_to_come, and for
//   strangers counted in strangers_kept_bytes with their names and addresses
//   (file_url_bytes); downloads rows: one an offer, going with its files
//   (store/downloads.cpp, store/chat_records.cpp).
// - events rows: stored_events (store/events.h), the core's own names and counts.
// - the database's write-ahead log: cut back to db_log_bytes (store/db_pool.h).
// - files and folders: received files in the downloads folder and their partial files in
//   its partial folder, only as offered and while the disk keeps its reserve
//   (net/transfer/disk_room.h), named within max_file_name_bytes (foundation/file_names.h).
// - memory: events for the interface, ui_event_bytes; request bodies, buffered_body_bytes;
//   the directory, known_peers and pending_proofs; key warnings, stranger_key_warnings;
//   budgets, budget_entries; fetched avatars and TLS sessions, known_peers entries each.
// - log lines: see the log bounds below.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vandrel::limits {

// Texts in requests from peers, in bytes.
inline constexpr std::size_t id_bytes = 128;         // device, chat and file ids
inline constexpr std::size_t alias_bytes = 256;      // an alias or a device model
inline constexpr std::size_t file_url_bytes = 4096;  // where the sender keeps a file
inline constexpr std::size_t size_text_bytes = 20;   // a byte count as text
inline constexpr std::size_t text_chat_bytes = std::size_t{64} * 1024;
inline constexpr std::size_t notification_text_bytes = std::size_t{4} * 1024;
// Files in one offer or one completion notice.
inline constexpr std::size_t files_per_request = 1000;
// Values (objects, arrays, texts, numbers) in one parsed peer request: an offer of the
// most files holds about 6,000.
inline constexpr std::size_t json_values_per_request = 20000;

// A peer's avatar, as stored and as fetched.
inline constexpr std::size_t avatar_bytes = std::size_t{1024} * 1024;
// All stored avatars together.
inline constexpr std::size_t avatar_total_bytes = std::size_t{8} * 1024 * 1024;
// What a device's row keeps of its last message (a copy of a chat's text or a file's
// name, outside what strangers are counted for): a preview, so that rows times it stays
// small (under 1 MB for every row the table holds) and the device list stays small.
inline constexpr std::size_t last_message_bytes = 128;

// Bodies of requests to the servers that peers reach.
inline constexpr std::uint64_t peer_body_bytes = std::uint64_t{1024} * 1024;
// All bodies that the connections of one server buffer together.
inline constexpr std::uint64_t buffered_body_bytes = std::uint64_t{32} * 1024 * 1024;
// Of those, what one address (an IPv6 /64) may hold, and what hosts that have not proven
// a key may hold together.
inline constexpr std::uint64_t buffered_body_bytes_per_address = buffered_body_bytes / 8;
inline constexpr std::uint64_t unproven_body_bytes = buffered_body_bytes / 2;
// A body slower than this after its first body_grace is cut off.
inline constexpr std::uint64_t min_body_bytes_per_second = std::uint64_t{16} * 1024;
inline constexpr std::chrono::milliseconds body_grace{5000};
inline constexpr std::uint32_t header_bytes = 16 * 1024;
inline constexpr std::chrono::milliseconds handshake_time{5000};
inline constexpr std::chrono::milliseconds header_time{10000};

// Connections: per server, per peer address, and the descriptors always kept free for
// files, the store and calls to peers. A server takes at most half of what the
// process may open beyond that reserve.
inline constexpr std::size_t connections_per_server = 512;
inline constexpr std::size_t connections_per_address = 16;
inline constexpr std::size_t reserved_descriptors = 256;
// Hosts that have not proven a key hold at most this share (1/N) of a server's connections.
inline constexpr std::size_t unproven_connection_share = 2;

// Request handlers: the workers of a server, and how many of them one address may
// hold at once.
inline constexpr unsigned request_workers = 8;
inline constexpr unsigned requests_running_per_address = 2;
// Of the workers, those unproven hosts may hold together; requests waiting for a worker,
// per address, from proven peers together and from the others together.
inline constexpr unsigned requests_running_unproven = request_workers / 2;
inline constexpr std::size_t requests_queued_per_address = connections_per_address;
inline constexpr std::size_t requests_queued_proven = 256;
inline constexpr std::size_t requests_queued_unproven = 64;

// Tables kept per peer: the room strangers have in the directory and among the
// addresses another key took, where known peers (below) have room of their own beside
// it; and what the caches of any peer hold (fetched avatars, TLS sessions), where one
// not held costs only a fetch or a handshake again.
inline constexpr std::size_t known_peers = 256;
inline constexpr std::size_t pending_proofs = 64;
// Strangers' device rows kept in the store, beside every known peer's.
inline constexpr std::size_t stored_devices = 512;
// Strangers with a pinned key and a history of chats or files, beside every known peer:
// so many leave newcomers room beside them in the store and the directory. A stranger
// that starts a history past it takes the row of the stranger with a history met
// longest ago, which gives up its files still to come (requests checked at once may
// pass it by a few); a known peer's row and key are never taken, and a newcomer is
// never refused for a full table.
inline constexpr std::size_t devices_with_history = known_peers * 3 / 4;
// New device ids one address (an IPv6 /64) may bring within new_ids_window, on the
// budgets' clock (net/base/budget_clock.h).
inline constexpr std::size_t new_ids_per_address = 4;
inline constexpr std::chrono::minutes new_ids_window{60};
// How long a proof (a ping to the claimed address) may take, how long a request waits
// for one (the proof goes on after), and the proofs under way for one address or /64.
inline constexpr std::chrono::milliseconds proof_time{5000};
inline constexpr std::chrono::milliseconds proof_wait{3000};
inline constexpr std::size_t proofs_per_address = 4;

// Devices this device's user has sent a chat or a file to (known peers, known_peers.h):
// only the user's own sends mark one, so no host on the network can fill them and the
// bound follows the user's pace over a device's life: a teacher's classes year after
// year, phones that come back with a new id after each reinstall. Known rows and
// entries are counted apart from strangers', so strangers keep all their room beside
// them. A send never waits for room: once so many are known, a send to one more takes
// the mark of the known peer whose conversation the user erased (nothing left names
// it) and whom the user wrote to longest ago, which becomes a stranger with its key;
// with none erased the mark goes past the bound.
inline constexpr std::size_t known_devices = 4096;
static_assert(devices_with_history < stored_devices);

// Key changes told and not yet settled (peer_identity.h), kept for the user's erase to
// trust: known peers' have room for every known peer, so that the key change of any
// known peer is always told and trusted; strangers' are kept apart, and
// a full table's oldest gives way to a new one (its key, met again, is told again):
// any number of stranger ids with keys of their own takes no known peer's room, and
// never uses up the warnings of strangers either.
inline constexpr std::size_t known_peer_key_warnings = known_devices;
inline constexpr std::size_t stranger_key_warnings = 64;

// What one device (the key its connection showed) may make this device keep of one kind
// of request: a burst of requests, then so many a second; and bytes kept, all of an
// hour's at once, then refilled over the hour. Past either the peer is told "busy" and
// tries again later. Without them one proven id posting long chats filled the store by
// a gigabyte in half a minute.
struct request_budget {
    double requests_per_second;
    double request_burst;
    std::uint64_t bytes_per_hour;
};
// Texts: a person types far fewer; a peer's resend after a long absence comes in a burst.
inline constexpr request_budget chat_budget{5, 50, std::uint64_t{4} * 1024 * 1024};
// Mirrored notifications: a phone's busiest minute, a few KiB each.
inline constexpr request_budget notification_budget{2, 30, std::uint64_t{1} * 1024 * 1024};
// Offers ("download" chats): one a pick, each up to files_per_request entries.
inline constexpr request_budget offer_budget{2, 20, std::uint64_t{16} * 1024 * 1024};
// An address group (peer_address.h) holds this many devices' budgets: a few devices may
// share one address or one /64; more new ids than that from one place are one sender.
inline constexpr unsigned group_budget_share = 2;
// What keeping a chat, a file or a notification costs beyond its texts (its row, its
// ids, its event), counted in its bytes.
inline constexpr std::uint64_t kept_row_bytes = 256;
// Offers whose files have not all arrived, stopped or failed, from one device and from
// one address group (twice): each holds up to files_per_request queued rows.
inline constexpr std::size_t unfinished_offers_per_device = 16;
// Budgets kept at once, devices' and groups': a full table forgets first those with
// the most left (a budget not kept is a full one, or a stranger's first share).
inline constexpr std::size_t budget_entries = 4096;

// Known peers and strangers. A peer is known once this device's user has sent it a chat
// or a file (the store says so); every other device is a stranger, whatever key it
// proved, since a proven id costs a host no more than a key and an address: a limit
// that counts ids multiplies with them. Known peers keep the budgets above, each its
// own, and nothing strangers do spends them. Strangers share the totals below, each
// with a share of its own inside them, so that any number of stranger ids grows the
// store by some 35 MB at once and 20 MB an hour at most (well under 100 MB) and the
// process by what those requests hold while they are answered (well under 200 MB):
//
// What all strangers together may make this device keep, a budget of each kind for them
// all, on top of their own and their address groups'. Chats: four known peers' hours,
// 16 MiB, some 17 MB of store an hour; past it a stranger is told "busy" and tries
// again later. Their requests are four known peers' too, twice what one address may
// bring, so that one address never takes them all.
inline constexpr request_budget strangers_chat_budget{20, 200, std::uint64_t{16} * 1024 * 1024};
// Mirrored notifications (kept as chats): four known peers' hours.
inline constexpr request_budget strangers_notification_budget{8, 120, std::uint64_t{4} * 1024 * 1024};
// Offers: the store keeps some 1.5 KB for an offered file with its indexes, several
// times what the budget counts for it, so the hour holds half a known peer's, 8 MiB
// (some 25,000 files of short names; their rows are bounded apart, below); a quarter of
// it still pays the largest offer a body may hold.
inline constexpr request_budget strangers_offer_budget{8, 80, std::uint64_t{8} * 1024 * 1024};
// A stranger's own budget of each kind is a quarter of the strangers' (a known peer's,
// for chats and notifications), its fair share: no one stranger takes more than a
// quarter of what they all may. A new key starts with a quarter of its own (1 MiB of
// chats, 12 requests), not with a full hour, or each new key would bring an hour's worth.
inline constexpr unsigned stranger_shares = 4;
inline constexpr unsigned stranger_first_share = 4;
// Offers start with the whole of a stranger's own: the files to come below bound what
// offers keep, and a device the user sends a folder to for the first time is a stranger
// to it until it writes back. A quarter (512 KiB, some 1,500 files) held the rest of a
// 2,000-file folder back for minutes.
inline constexpr unsigned stranger_first_offer_share = 1;
// Files offered by strangers that have not arrived (queued, or stopped or failed and so
// to be fetched again), for all strangers and for one, its share: at about 1.5 KB each,
// 12 MB of store at most, however many offers fail. An offer that would pass either is
// told "busy" and comes again once files arrived or their rows went.
inline constexpr std::size_t strangers_files_to_come = 8 * files_per_request;
inline constexpr std::size_t stranger_files_to_come = strangers_files_to_come / stranger_shares;
// The bound holds however offers come: an offer's files are counted with its rows in,
// in the transaction that stores them. A stranger whose files made no progress for this
// long on the budgets' clock (no byte, no arrival), time this device held them back (no
// free slot, no room on the disk) left out, gives them up: its queued and failed rows go and
// each is told to the interface as an error, so a host that offers files and stops
// serving them keeps other strangers' offers "busy" for so long at most. Half an hour
// covers a laptop's lid shut between two rooms or a phone asleep for a while; a stranger
// refused meanwhile only tries again later. The time is kept in memory: a start begins it
// again. Stopped files are the user's and stay. It is never less, in real time, than a
// fetch's own no-data deadline: a budget clock sped up for tests does not turn offers over
// faster than their fetches end.
inline constexpr std::chrono::minutes stranger_files_wait{30};

// What strangers' chats, notifications and offers may keep in the store at most, counted
// in bytes as the store keeps them (kept_bytes.h): a chat its text, kept_row_bytes and
// twice its ids (its row and an index keep each); an offered file kept_offered_file_bytes,
// what its row and indexes take, and twice its name and address: the rates above would
// grow the store by their hourly total for as long as the core runs. With a known peer's
// own hours beside it the database stays under some 100 MB. Past it the stranger met
// longest ago gives its row with everything that names it.
inline constexpr std::uint64_t kept_offered_file_bytes = 1536;
inline constexpr std::uint64_t strangers_kept_bytes = std::uint64_t{48} * 1024 * 1024;

// Files received at once, and per sender (an address group counts as one sender) while
// another waits: a sender that holds a slot below download_min_rate (net_config.h)
// yields it to a waiting one and goes on later from its partial file. Strangers hold
// only the slots no known peer waits for (a known peer is a sender of its own), and a
// stranger's file yields to another stranger that waits after its turn
// (download_stranger_turn, net_config.h), whatever its rate.
inline constexpr std::size_t download_slots = 3;

// How long a chat or a file of this device's user waits for its receiver to take it
// before the start-up purge gives it up (marks it failed and tells the interface): the
// purge's two days would drop the word to a peer away on a holiday, and a month covers
// that, while a send to a device that is gone for good does not wait forever.
inline constexpr std::chrono::hours undelivered_send_wait{24 * 30};

// Events waiting for the interface, in bytes (texts plus a fixed cost each): a flood of
// chats from peers makes events faster than any interface shows them, and every byte of
// them would be kept until it does.
inline constexpr std::size_t ui_event_bytes = std::size_t{8} * 1024 * 1024;

// Pages of the web share with their notice WebSocket open: in all, and per address
// group (limits count an IPv6 /64 as one address). Well under the connections of a
// server, so the page's own fetches always find room.
inline constexpr std::size_t web_pages = 64;
inline constexpr std::size_t web_pages_per_address = 4;
// Frames a page may send (it needs none): a burst, then so many a second; more closes it.
inline constexpr unsigned page_frame_burst = 20;
inline constexpr unsigned page_frames_per_second = 10;
// Bytes read from a page a second, whatever its frames hold.
inline constexpr std::size_t page_read_bytes_per_second = std::size_t{16} * 1024;

}  // namespace vandrel::limits

// Log lines. What reaches standard error of a peer's bytes (log.h), kept apart from the
// bounds above since the log is no table of the store: a device without a notification
// daemon writes every toast there, and a host's refused ids, keys and pages leave lines.
namespace vandrel::limits {

// What a line shows of one text from a peer (an alias, a chat, a notification, a path, a
// code), escaped, before "… (N bytes)" tells the whole length: enough to tell one text
// from another, where a 64 KiB chat of NUL bytes written whole is a line of 393,294 bytes.
inline constexpr std::size_t log_peer_text_bytes = 200;
// What any line shows of its text, escaped, for a peer's text that reaches a line
// without the cut above: a path or a message of the system's fits whole.
inline constexpr std::size_t log_text_bytes = 4096;
// Lines strangers cause (their toasts written where no notification daemon shows them,
// their refused ids, keys and pages), all strangers together: a burst, then two a
// minute. A line holds at most two cut texts, some 520 bytes, and may follow a summary
// line of some 100, so a day of strangers at their budgets adds under 2 MB; each start of
// the core adds one burst, since the bound lives in memory, as the budgets do.
inline constexpr double stranger_log_line_burst = 10;
inline constexpr double stranger_log_lines_per_second = 2.0 / 60;

}  // namespace vandrel::limits
