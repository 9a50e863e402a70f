// How long this device may hold a peer's request, and how long it waits for a peer's
// answer, side by side: a caller waits longer than its callee may hold the request, or
// an answer that comes late counts as none and the request is sent again.
#pragma once

#include <chrono>

#include "core_lib/foundation/peer_limits.h"

namespace vandrel {

// Caller: one call of a delivery pass (text chats, offers, completion notices) waits this
// long for the peer's answer. Short, since a peer that does not answer holds a delivery
// worker for it. A request that also waited for a worker behind others' may still
// outlast it: its answer is lost then, and the delivery tried again finds what was kept
// (a repeated chat or offer changes nothing).
inline constexpr std::chrono::milliseconds resend_call_time{10000};

// Callee: a peer's chat of more than a few words (an offer among them) waits this long
// for the chat lane to take it up; past it, it is withdrawn and answered "busy" with
// nothing kept. Before it a request may wait for the proof of its address
// (limits::proof_wait).
inline constexpr std::chrono::milliseconds peer_chat_lane_wait{4000};
// What else a chat taken up just before that wait ended holds the answer for: its store
// (one transaction of at most limits::files_per_request files) and the way back.
inline constexpr std::chrono::milliseconds chat_store_time{2000};

static_assert(resend_call_time > limits::proof_wait + peer_chat_lane_wait + chat_store_time,
              "a delivery must wait longer than the peer may hold it");

// The interface's own chats wait longer for the lane: nobody calls with a deadline there.
inline constexpr std::chrono::milliseconds chat_lane_wait{20000};

}  // namespace vandrel
