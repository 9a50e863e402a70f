// Known peers and strangers. A peer is known once this device's user has sent it a chat
// or a file: the device's row carries the mark and the time of the user's last send to
// it, set in the transaction that stores that chat or upload, and kept with the row's
// key through an erase of the conversation and the retention purge (neither removes a
// known row). Past limits::known_devices a new mark takes the mark of the known peer
// whose conversation the user erased and whom the user wrote to longest ago. Every
// other device is a stranger, whatever key it proved. The known ids and their pinned
// keys are also kept in memory, for the questions asked of every peer's request and
// every look at the download queue; a store change that changes them
// (known_peers_changed: a mark set or given, a key pinned or changed, a row removed)
// has the rows it names read again before the next question. A change is noted while
// its session holds db_lock and rows are read under db_lock, so no read sees the change
// before it committed; the peer directory learns who is known from the same reads.
// None of these may be called while holding db_lock: they may read the store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace vandrel {

struct known_peer_cache {
    // One reader of the store at a time, so that reads are applied in the order made.
    std::mutex reading;
    std::mutex mutex;
    // Changes noted so far; the copy below holds what the store said after `read_at` of
    // them. Rows changed since, with the number of their last change; a change that named
    // no row has the whole table read again.
    std::uint64_t changes = 1;
    std::uint64_t read_at = 0;
    std::uint64_t whole_change = 1;
    std::map<std::string, std::uint64_t> changed;
    // Each known peer's pinned key ("" none), and how many known peers pin each key.
    std::map<std::string, std::string> key_of;
    std::map<std::string, std::size_t> key_holders;
};

// The SQL condition that the devices row named `row` is a known peer's, and that it is a
// stranger's.
std::string known_peer_condition(const std::string& row);
std::string stranger_condition(const std::string& row);

// What mark_known did to the device's row.
enum class known_mark { marked, already, no_row, never };
// Inside the caller's transaction (db_lock held), for the user's send to the device:
// marks it known and dates the send, unless it has no row or it is the self test's
// made-up device (never: ids.h). Marking one more while limits::known_devices others
// are known first makes strangers of the known peers without anything left that names
// them, those written to longest ago, until it fits; with none of those it is marked all
// the same. Notes each row it changed.
known_mark mark_known(SQLite::Database& db, const std::string& device_id);

// A write of the store that may change who is known (a mark set or given, a key pinned
// or changed, a row removed), made while its session holds db_lock: the rows named, or
// with none named the whole table, are read again before the next question. Never
// waits for the store.
void known_peers_changed();
void known_peers_changed(const std::string& device_id);
void known_peers_changed(const std::vector<std::string>& device_ids);

bool is_known_peer(const std::string& device_id);
// Whether the key is pinned for a known peer; "" never is.
bool is_known_key(const std::string& key_sha256);
// The known peers' ids, in id order.
std::vector<std::string> known_peer_ids();

}  // namespace vandrel
