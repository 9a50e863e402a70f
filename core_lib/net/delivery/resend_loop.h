// Delivery of what waits for a peer: each wake-up of resend_queue starts one delivery
// pass for every peer in the directory, delivering their unsent text chats, the offers
// of files this device sends them (as "download" chats) and the notices of files
// received from them. Peers are served side by side on bounded pools, one pass per peer
// at a time, each call with a short deadline, and peers that answered their last call
// have workers of their own (delivery_schedule.h): so a slow or silent peer delays only
// its own chats. A chat a peer refuses for good (an error that names its format or a
// limit) is marked failed and told to the interface as {"action": "chat_failed",
// "chat_id", "device_id", "error_code"}; what a peer refuses otherwise stays unsent for
// a later pass. A call that gets no answer, or a temporary refusal ("busy"), ends the
// peer's pass: it is tried again later and later (retry_delay), sooner when it is seen
// again; one that does not answer is pinged and, when that fails too, forgotten.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "core_lib/foundation/job_pool.h"
#include "core_lib/foundation/peer_deadlines.h"
#include "core_lib/net/delivery/delivery_schedule.h"

namespace vandrel {

// One call of a delivery pass waits resend_call_time (peer_deadlines.h, beside what the
// peer may hold it for); the ping that checks a peer that did not answer, this long.
inline constexpr std::chrono::milliseconds connection_check_time{5000};

// The running core's passes under way.
struct resend_deliveries {
    static constexpr const char* part_name = "resend deliveries";
    resend_deliveries();
    void stop() {
        answering.stop();
        others.stop();
    }

    std::mutex mutex;
    delivery_schedule schedule;
    // Wake-ups for peers new to the directory: the last one, and one held back.
    std::chrono::steady_clock::time_point newcomer_wake_at{};
    bool newcomer_wake_due = false;
    job_pool answering;  // the workers of peers that answered their last call
    job_pool others;
};

// Thread body: one pass per peer per wake-up, and the passes owed to peers that backed
// off once their wait is over, until the core stops.
void resend_loop();

// One delivery pass for one peer, on the calling thread; how it ended.
pass_outcome resend_unsent(std::string peer);

// Pings the peer; when it does not answer, forgets its address and tells the interface.
void check_peer_connection(std::string peer);

// Whether an error code of a peer's answer refuses the chat for good (its format or a
// limit) rather than for now.
bool refused_for_good(const std::string& error_code);

}  // namespace vandrel
