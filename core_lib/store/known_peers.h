// Known peers and strangers. A peer is known once this device's user has sent it a chat
// or a file: a chat or an upload of the store names it as receiver (a peer's own chats
// name this device). Every other device is a stranger, whatever key it proved. The
// store is what says so; the known ids and their pinned keys are also kept in memory,
// for the questions asked of every peer's request and every look at the download queue,
// and read again after a store change that may change them (known_peers_changed).
// None of these may be called while holding db_lock: they may read the store.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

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

// The SQL condition that the device whose id is in the column `id_column` is known.
std::string known_peer_condition(const std::string& id_column);

// A write of the store that may change who is known (a chat or an upload to a peer, a
// key pinned or forgotten, rows deleted): the copy in memory is read again before its
// next use. Never blocks; callers may hold db_lock.
void known_peers_changed();

bool is_known_peer(const std::string& device_id);
// Whether the key is pinned for a known peer; "" never is.
bool is_known_key(const std::string& key_sha256);
// The known peers' ids, in id order.
std::vector<std::string> known_peer_ids();

}  // namespace vandrel
