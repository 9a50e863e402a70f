// Peers proven by their key, trust on first use. An address counts for a device id only
// after this device's own call there (a ping) was answered by that id with the key
// pinned for it; the first such answer pins the key. A request speaks for a device only
// over a connection that showed that device's pinned key, from an address where the
// device is proven: a claim from an address where that id is not proven starts such a
// proof, and until it succeeds the claim does not hold; a connection with another key
// (or none) is no device, whatever its address.
// A key change is what this device meets where the peer is: only a call to the address
// where the device was last proven that shows another key is told to the interface
// ("peer_key_changed", once for each new key) and takes that address from the device.
// Another key answering for the id anywhere else is a host like any other: refused and
// logged. The user's erase of the conversation after a warning pins the key warned
// about; nothing else ever replaces a pinned key.
// An id the store has never held is taken from one address (an IPv6 /64) at most
// limits::new_ids_per_address times within limits::new_ids_window of the budgets' clock
// (budget_clock.h), and only when the device table has room (db_admit_device); a try
// refused (no room, another key) does not count. The tables behind it are bounded
// (limits::pending_proofs, limits::known_peers); warnings pending and addresses taken
// by another key are kept for known peers and for strangers apart
// (limits::known_peer_key_warnings, limits::stranger_key_warnings; limits::known_devices,
// limits::known_peers), so that no number of strangers crowds out a known peer's.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_lib/foundation/job_pool.h"
#include "core_lib/net/base/budget_clock.h"
#include "core_lib/net/peers/request_origin.h"

namespace vandrel {

// "" when a peer may go by this id; else the error code: "empty_id", "too_long",
// "invalid_id" (an IP address, or characters an id never holds) or "forbidden" (this
// device's own id, or the self test's made-up device: ids.h).
std::string check_peer_id(const std::string& id);

// One ping from this device to the address. When the answer names a device whose key
// checks out (pinned now, or pinned before and the same), stores it, records it in the
// peer directory at that address and returns its id; otherwise "".
std::string prove_peer_at(const std::string& address, std::chrono::milliseconds deadline);

// Whether the request speaks for the device: its connection showed the key pinned for
// the device, and the device is proven at its address. When the key is the pinned one
// (or none is pinned yet) but the address is not proven, a proof of the address starts
// (or one under way is joined); with `wait` the answer is that proof's outcome (and the
// key it pinned) if it comes within limits::proof_wait, without it false at once (the
// proof goes on in the background). Another key, or none, never holds; another key
// still has the address proven, so that a new key where the device was proven is met at
// once (unprove_peer_at). A datagram shows no key: its claim holds where the device is proven. Proofs under way are
// bounded in all and per address (an IPv6 /64: limits::proofs_per_address); a claim over them does not hold. Claims
// made by datagrams, whose source anyone can forge, wait for proofs in a queue of their own, so that a flood of them
// never delays the proof of a peer that connected; they start a proof of one address at most once per
// datagram_proof_pause, and datagram_proofs_per_second in all.
enum class claim_by { connection, datagram };
inline constexpr std::chrono::seconds datagram_proof_pause{10};
inline constexpr double datagram_proofs_per_second = 10;
bool peer_claim_holds(const std::string& device_id, const request_origin& origin, bool wait,
                      claim_by source = claim_by::connection);

// The devices a request from the origin speaks for: those the peer directory holds at
// its address whose pinned key is the key its connection showed; none without a key.
std::vector<std::string> devices_speaking_for(const request_origin& origin);

// The interface's erase of the peer's conversation: when one new key of the device was
// told since it was last found with its pinned key, that key is pinned in place of the
// old one and its address is proven at once (trusted). When more than one was told, the
// user could not have checked which is the peer's: none is pinned, and the keys told
// are forgotten, so that the next key met where the peer was is told again alone
// (several_keys). Without a warning pending nothing changes (none_pending): clearing a
// conversation never hands the id to the next key that claims it.
enum class warned_key { none_pending, trusted, several_keys };
warned_key trust_warned_key(const std::string& device_id);

// This device's call to the device at the address showed `key`, not the pinned one.
// Where the device was last proven (its address in the peer directory, or the last one
// stored for it), whoever holds the address now is not that device: the interface is
// told ({"action": "peer_key_changed", "peer_id", "address", "fingerprint": the key's
// digest}) once for each new key, at most once per net_config::key_warning_pause for
// the device (a key met within the pause is told when met again after it); the
// directory forgets the device there (nothing more goes there for it), and the address
// is proven again every net_config::contested_proof_period, for contested_for at most,
// until a proof finds the device (there or elsewhere) with its pinned key. Anywhere
// else it is logged and changes nothing.
void unprove_peer_at(const std::string& device_id, const std::string& address, const std::string& key);
inline constexpr std::chrono::hours contested_for{1};
// The same from a network thread: done on the proof pool, since it may read the store.
// A full pool drops it; the next call there meets the key again.
void unprove_peer_at_soon(const std::string& device_id, const std::string& address, const std::string& key);

// The device gave its row (devices.h, given_rows): a key change pending for it is no
// longer told or trusted; a later claim of its id is a newcomer's.
void forget_key_warnings(const std::string& device_id);

// The addresses taken from a device that are due for their next proof now; each is due
// again a period later. Those taken longer than contested_for ago are forgotten.
std::vector<std::string> contested_addresses_due();
// How long until the next of them is due; `none` when there is none.
std::chrono::milliseconds until_contested_due(std::chrono::milliseconds none);
// True once after an address was taken since the last call: a loop that waits for the
// next proof then looks again at when it is due. Does not block.
bool take_contested_news();

// The running core's proofs under way and the warnings given.
struct peer_proofs {
    static constexpr const char* part_name = "peer proofs";
    struct proof {
        bool done = false;
        bool by_datagram = false;
        std::string proven_id;
    };
    std::mutex mutex;
    std::condition_variable finished;
    std::map<std::string, std::shared_ptr<proof>> running;  // by address
    std::size_t running_by_datagram = 0;                    // of those, started by datagrams
    // When datagrams last started a proof of each address, and the tokens of their
    // total rate: a forged source may not make this device call one host again and again.
    std::map<std::string, std::chrono::steady_clock::time_point> datagram_tried;
    double datagram_tokens = 0;
    std::chrono::steady_clock::time_point datagram_tokens_at{};
    // Key changes told, by device id, until the device is found with its pinned key or
    // the user trusts the key told last.
    struct key_warnings {
        std::deque<std::string> told;  // the keys told, oldest first
        std::string pending_key;       // the key told last, and where it answered
        std::string pending_address;
        std::chrono::steady_clock::time_point told_at{};
        bool known = false;  // the device was a known peer when a key was last met
    };
    std::map<std::string, key_warnings> warnings;
    // Addresses where another key answered for the device proven there, by address;
    // known peers' and strangers' have room apart.
    struct contested_address {
        std::string device_id;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point next_proof;
        bool known = false;
    };
    std::map<std::string, contested_address> contested;
    std::atomic<bool> contested_news{false};
    // When ids new to the store were taken, by address group, within the window.
    std::map<std::string, std::deque<budget_clock::time_point>> new_ids;
    job_pool pool;
    job_pool datagram_pool;
    peer_proofs();
    void stop() {
        pool.stop();
        datagram_pool.stop();
    }
};

}  // namespace vandrel
