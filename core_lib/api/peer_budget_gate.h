// A peer's chat ("/create_chat": a text, or an offer when its type is "download") or
// mirrored notification pays its budgets (peer_budgets.h) before its handler runs: one
// request and the bytes it would keep. So a request over them costs a look-up in memory,
// with no proof started, nothing stored and its body not parsed again. An offer of a
// download not yet stored is refused too while its sender has
// limits::unfinished_offers_per_device offers whose files are still to come; from a
// stranger (known_peers.h) also while the senders at its address group have twice that,
// or when its files would pass the files not yet arrived that strangers may hold
// together (limits::strangers_files_to_come) or one stranger may (its share). The
// refusal is {"error_code": "busy", "status": "error"} (and the chat's "id"), which a
// peer's resend loop tries again later.
#pragma once

#include <cstdint>
#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"
#include "core_lib/net/peers/peer_budgets.h"

namespace vandrel {

// "" when the request may go on (an endpoint without a budget, or one within it); else
// the reply to give.
std::string over_budget_reply(const std::string& endpoint, const Json& params, const api_origin& origin);

// What the store would keep of the request, texts and rows, in bytes.
std::uint64_t kept_bytes(budget_kind kind, const Json& params);

}  // namespace vandrel
