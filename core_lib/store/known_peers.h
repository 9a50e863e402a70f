// Known peers and strangers. A peer is known once this device's user has sent it a chat
// or a file: the device's row carries the mark, set in the transaction that stores that
// chat or upload, and kept with the row's key through an erase of the conversation and
// the retention purge (neither removes a known row). Every other device is a stranger,
// whatever key it proved. The known ids and their pinned keys are also kept in memory,
// for the questions asked of every peer's request and every look at the download queue,
// and read again after a store change that changes them (known_peers_changed): a mark
// set, a key pinned or changed, a row removed. A change bumps the count while its
// session holds db_lock and the copy is read under db_lock, so no read sees the bump
// before the change committed.
// None of these may be called while holding db_lock: they may read the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace vandrel {

struct known_peer_cache {
    // Counts the changes that may change who is known; the copy below was read at
    // `read_at` of them (0: never).
    std::atomic<std::uint64_t> changes{1};
    std::mutex mutex;
    std::uint64_t read_at = 0;
    std::set<std::string> ids;
    std::set<std::string> keys;
};

// The SQL condition that the devices row named `row` is a known peer's.
std::string known_peer_condition(const std::string& row);

// What mark_known did to the device's row.
enum class known_mark { marked, already, no_row, full, never };
// Inside the caller's transaction (db_lock held): marks the device known, unless
// limits::known_devices others are known already (full, nothing changed), it has no
// row, or it is the self test's made-up device (never: ids.h). Bumps the change count
// when it marked.
known_mark mark_known(SQLite::Database& db, const std::string& device_id);

// A write of the store that may change who is known (a mark set, a key pinned or
// changed, a row removed), made while its session holds db_lock: the copy in memory is
// read again before its next use. Never blocks.
void known_peers_changed();

bool is_known_peer(const std::string& device_id);
// Whether the key is pinned for a known peer; "" never is.
bool is_known_key(const std::string& key_sha256);
// The known peers' ids, in id order.
std::vector<std::string> known_peer_ids();

}  // namespace vandrel
