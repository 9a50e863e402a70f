#include "core_lib/api/settings_handlers.h"

#include "core_lib/api/api_origin.h"
#include "core_lib/api/api_reply.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/settings.h"

namespace vandrel {

std::string handle_new_settings(Json params, const api_origin& origin) {
    // The interface's, and the self test's, which checks that the alias changes.
    if (!is_local_origin(origin)) return "";
    const std::string& alias = params["alias"].string_value();
    // Peers refuse a longer alias in pings and announces: this device would drop out.
    if (alias.size() > limits::alias_bytes) return reply_error_code(error_too_long);
    if (!alias.empty()) set_alias(alias);
    const std::string& code = params["webshare_password"].string_value();
    if (!code.empty()) set_webshare_password(code);
    return reply_success();
}

std::string handle_get_avatar(Json, const api_origin&) { return reply_success_with({{"avatar", get_avatar()}}); }

std::string handle_os(Json, const api_origin&) {
    return reply_success_with({{"os", platform_name()}, {"version", app_version()}});
}

}  // namespace vandrel
