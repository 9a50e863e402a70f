#include "core_lib/api/device_state_handlers.h"

#include "core_lib/api/api_reply.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/lookups.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/shared_pending.h"

namespace vandrel {

std::string reply_success_handler(Json, const api_origin&) { return reply_success(); }

std::string handle_who_am_i(Json, const api_origin&) {
    // Read in this order: the alias, the model, the id.
    std::string alias = get_alias();
    std::string sys_info = get_device_model();
    return reply_success_with(
        {{"alias", std::move(alias)}, {"sys_info", std::move(sys_info)}, {"device_id", get_userid()}});
}

std::string handle_local_ips(Json, const api_origin&) {
    Json::array ips;
    for (std::string& ip : get_local_ips()) ips.emplace_back(std::move(ip));
    return reply_success_with({{"local_ips", std::move(ips)}});
}

std::string handle_clear_unread(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string refusal = id_refusal(id, db_device_known);
    if (!refusal.empty()) return reply_error_code(refusal);
    db_mark_device_read(id);
    return reply_success();
}

std::string handle_change_send_notifications(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string refusal = id_refusal(id, db_device_known);
    if (!refusal.empty()) return reply_error_code(refusal);
    if (!db_set_device_send_notifications(params["send_notifications"].int_value(), id))
        return reply_error_code(error_busy);
    return reply_success();
}

std::string handle_turn_on_accessibility(Json, const api_origin&) {
    send_to_ui(Json(Json::object{{"action", "turn_on_accessibility"}}).dump());
    return reply_success();
}

std::string handle_wake_up(Json, const api_origin&) {
    const Json pending(db_get_pending_files());
    if (!pending.array_items().empty()) {
        send_to_ui(Json(Json::object{{"action", "pending_files_updated"}, {"files", pending}}).dump());
    }
    return reply_success();
}

}  // namespace vandrel
