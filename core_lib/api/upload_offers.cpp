#include "core_lib/api/upload_offers.h"

#include <utility>
#include <vector>

#include "core_lib/api/api_dispatcher.h"
#include "core_lib/api/api_origin.h"
#include "core_lib/api/api_reply.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

// "" for a reply of success, else its code ("internal_error" for a reply that says none).
std::string refusal_in(const std::string& reply) {
    std::string error;
    const Json parsed = Json::parse(reply, error);
    if (parsed["status"].string_value() == "success") return "";
    const std::string& code = parsed["error_code"].string_value();
    return code.empty() ? error_internal : code;
}

bool is_gone(const Json& entry) { return find_file_in_folder(entry["fileurl"].string_value()).empty(); }

}  // namespace

bool is_sendable_storage_path(const std::string& storage_path) {
    return !storage_path.empty() && storage_path.size() <= limits::file_url_bytes;
}

std::string send_create_upload(const std::string& body) {
    return handle_api_request("/create_upload", body, origin_from_ui);
}

std::string upload_request_body(const upload_offer& offer) {
    return Json(Json::object{{"id", offer.upload_id},
                             {"files", offer.files},
                             {"sender", get_userid()},
                             {"receiver", offer.receiver}})
        .dump();
}

offer_outcome offer_upload(upload_offer offer, const upload_request_sender& send) {
    // Each round leaves out at least one file, so the rounds end.
    while (!offer.files.empty()) {
        const std::string refusal = refusal_in(send(upload_request_body(offer)));
        Json::array gone, there;
        if (refusal == error_file_not_found) {
            for (Json& entry : offer.files) (is_gone(entry) ? gone : there).push_back(std::move(entry));
        }
        if (gone.empty()) {
            if (refusal == error_file_not_found) offer.files = std::move(there);
            if (!refusal.empty()) tell_upload_refused(refusal, offer, offer.files);
            return {refusal, std::move(offer.files)};
        }
        tell_upload_refused(error_file_not_found, offer, gone);
        offer.files = std::move(there);
    }
    return {};
}

void tell_upload_refused(const std::string& code, const upload_offer& offer, const Json::array& files) {
    std::vector<std::string> names;
    names.reserve(files.size());
    for (const Json& entry : files) names.push_back(entry["filename"].string_value());
    tell_upload_refused(code, offer, names);
}

void tell_upload_refused(const std::string& code, const upload_offer& offer, const std::vector<std::string>& names) {
    if (names.empty()) return;
    send_to_ui(Json(Json::object{{"action", "upload_refused"},
                                 {"error_code", code},
                                 {"files", Json::array(names.begin(), names.end())},
                                 {"receiver", offer.receiver},
                                 {"upload_id", offer.upload_id},
                                 {"via", offer.via}})
                   .dump());
}

}  // namespace vandrel
