#include "core_lib/net/peers/peer_api.h"

#include <exception>
#include <optional>
#include <string>

#include "core_lib/foundation/log.h"
#include "core_lib/foundation/log_rate.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/peers/self_calls.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/settings.h"

namespace vandrel {

std::string peer_api_url(const std::string& address, const std::string& endpoint) {
    return "https://" + address + ":" + std::to_string(current_net_base::get().peer_port.load()) + "/api/v1" + endpoint;
}

void set_peer_api_port(std::uint16_t port) { current_net_base::get().peer_port = port; }

namespace {

// This device as its own peer (the self test's loop-back): only at its own address,
// only to its own REST server, which must show this device's key before the secret
// goes out. Nothing is pinned or noted: this device is no peer of the store.
std::string post_to_self(const std::string& endpoint, const std::string& body, std::uint64_t answer_limit,
                         std::chrono::milliseconds deadline) {
    const std::string address = get_peer_ip(get_userid());
    const std::uint16_t port = own_rest_port();
    if (address.empty() || address != own_loopback_address() || port == 0) return "";
    const std::string key = own_key_sha256();
    if (key.empty()) return "";
    https_call_options options{self_call_fields(), key, true};
    https_answer answer = post_json_for_key("https://" + address + ":" + std::to_string(port) + "/api/v1" + endpoint,
                                            body, deadline, answer_limit, options);
    return answer.key_sha256 == key ? std::move(answer.body) : std::string();
}

}  // namespace

std::string post_to_peer_api(const std::string& device_id, const std::string& endpoint, const std::string& body,
                             std::uint64_t answer_limit, std::chrono::milliseconds deadline,
                             const std::string& written_key) {
    if (is_own_device(device_id)) return post_to_self(endpoint, body, answer_limit, deadline);
    const std::string address = get_peer_ip(device_id);
    if (address.empty()) return "";
    https_call_options options;
    options.as_this_device = true;
    try {
        // Nothing of the body goes to a server that does not show the pinned key, or the
        // key the body was written to.
        options.required_key = written_key.empty() ? db_get_device_key(device_id) : written_key;
        https_answer answer = post_json_for_key(peer_api_url(address, endpoint), body, deadline, answer_limit, options);
        const std::string& shown = answer.key_sha256;
        if (shown.empty()) return "";
        // What the store holds now is what the key shown is weighed against.
        std::string pinned =
            written_key.empty() || shown == written_key ? options.required_key : db_get_device_key(device_id);
        // A device met for the first time by this call keeps the key it showed, once the
        // device table has room for it (it may have been pushed out during the call).
        if (pinned.empty() && !answer.body.empty()) {
            const std::optional<std::string> admitted = admit_device(device_id, shown);
            if (!admitted) return "";
            pinned = *admitted;
        }
        if (!pinned.empty() && pinned != shown) {
            log_stranger_warning("peers", address, " answered for ", device_id, " with another key");
            unprove_peer_at(device_id, address, shown);
            return "";
        }
        if (answer.body.empty()) return "";
        peer_seen(device_id, address);
        return std::move(answer.body);
    } catch (const std::exception& e) {
        log_error("peers", "cannot check the key of ", device_id, ": ", e.what());
        return "";
    }
}

}  // namespace vandrel
