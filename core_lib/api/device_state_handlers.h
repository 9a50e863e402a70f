// Small endpoints on this device's identity and addresses, a peer's stored state
// (unread count, notification mirroring) and nudges to the interface. Only a peer id
// that is missing ("empty_id") or that no known device has ("not_found") is refused.
#pragma once

#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"

namespace vandrel {

// "/hello_world", "/show_file_picker", "/scan_wifi", "/join_mesk_network".
std::string reply_success_handler(Json params, const api_origin& origin);
std::string handle_who_am_i(Json params, const api_origin& origin);
std::string handle_local_ips(Json params, const api_origin& origin);
std::string handle_clear_unread(Json params, const api_origin& origin);
std::string handle_change_send_notifications(Json params, const api_origin& origin);
std::string handle_turn_on_accessibility(Json params, const api_origin& origin);
std::string handle_wake_up(Json params, const api_origin& origin);

}  // namespace vandrel
