#include "core_lib/api/peer_budget_gate.h"

#include <optional>
#include <vector>

#include "core_lib/api/api_reply.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/peer_addresses.h"

namespace vandrel {

namespace {

std::optional<budget_kind> kind_of(const std::string& endpoint, const Json& params) {
    if (endpoint == "/mirror_notification") return budget_kind::notifications;
    if (endpoint != "/create_chat") return std::nullopt;
    return params["type"].string_value() == "download" ? budget_kind::offers : budget_kind::chats;
}

std::uint64_t text_bytes(const Json& params, std::initializer_list<const char*> keys) {
    std::uint64_t sum = limits::kept_row_bytes;
    for (const char* key : keys) sum += params[key].string_value().size();
    return sum;
}

// The strangers the peer directory holds in the address group, and the sender.
std::vector<std::string> senders_in_group(const std::string& group, const std::string& sender) {
    std::vector<std::string> senders{sender};
    // Known peers' entries, however many, are not looked at.
    for (const auto& [id, address] : stranger_peer_ips()) {
        if (id != sender && address_group(address) == group && !is_known_peer(id)) senders.push_back(id);
    }
    return senders;
}

// Whether a new offer from the sender would pass the offers still to come from it; from
// a stranger also those from its address group, or its files with the strangers' or its
// own that have not arrived.
bool too_many_unfinished(const Json& offer, const api_origin& origin) {
    const std::string sender = trim(offer["sender"].string_value());
    const std::string download = trim(offer["id"].string_value());
    // The chat's own checks refuse it.
    if (sender.empty() || download.empty()) return false;
    if (db_count_unfinished_downloads({sender}, download) >= limits::unfinished_offers_per_device) return true;
    if (is_known_key(origin.key)) return false;
    const std::string group = address_group(origin.name);
    if (!group.empty() && db_count_unfinished_downloads(senders_in_group(group, sender), download) >=
                              limits::unfinished_offers_per_device * limits::group_budget_share) {
        return true;
    }
    const std::size_t offered = offer["data"]["files"].array_items().size();
    return db_count_files_to_come({sender}, download) + offered > limits::stranger_files_to_come ||
           db_count_strangers_files_to_come(download) + offered > limits::strangers_files_to_come;
}

}  // namespace

std::uint64_t kept_bytes(budget_kind kind, const Json& params) {
    switch (kind) {
        case budget_kind::notifications:
            return text_bytes(params, {"title", "description", "device_alias", "device_id"});
        case budget_kind::offers: {
            std::uint64_t sum = text_bytes(params, {"id", "sender", "receiver"});
            for (const Json& file : params["data"]["files"].array_items()) {
                sum += text_bytes(file, {"id", "filename", "filesize", "fileurl", "isDirectory"});
            }
            return sum;
        }
        case budget_kind::chats: {
            const Json& data = params["data"];
            return text_bytes(params, {"id", "sender", "receiver", "type"}) +
                   (data.is_string() ? data.string_value().size() : data.dump().size());
        }
    }
    return limits::kept_row_bytes;
}

std::string over_budget_reply(const std::string& endpoint, const Json& params, const api_origin& origin) {
    if (is_local_origin(origin)) return "";
    const std::optional<budget_kind> kind = kind_of(endpoint, params);
    if (!kind) return "";
    // Paid first: a refused offer still cost its request, so the count below is asked
    // only as often as the budget allows.
    bool refused = !spend_peer_budget(*kind, origin, kept_bytes(*kind, params));
    if (!refused && *kind == budget_kind::offers) refused = too_many_unfinished(params, origin);
    if (!refused) return "";
    if (endpoint == "/mirror_notification") return reply_error_code(error_busy);
    return Json(Json::object{{"error_code", error_busy}, {"id", params["id"].string_value()}, {"status", "error"}})
        .dump();
}

}  // namespace vandrel
