#include "core_lib/net/servers.h"

#include <algorithm>

#include <mutex>
#include <utility>

#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/net/http/certificate.h"
#include "core_lib/net/http/tls_context.h"
#include "core_lib/net/net_state.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/thumbnail_origin.h"

namespace vandrel {

namespace {

// `threads` names the server's threads: THREADS-io-N for connections, THREADS-wk-N for requests.
std::unique_ptr<io_manager> serve(const std::string& label, const std::string& threads, http_server_config config,
                                  std::uint16_t& port, std::string& error) {
    auto manager =
        std::make_unique<io_manager>(label, std::chrono::milliseconds(50), server_io_threads(), threads + "-io");
    config.worker_thread_name = threads + "-wk";
    port = start_http_server(*manager, std::move(config), error);
    if (port == 0) return nullptr;
    return manager;
}

}  // namespace

running_servers start_rest_servers(server_setup setup) {
    running_servers running;
    std::string error;

    std::shared_ptr<boost::asio::ssl::context> tls;
    try {
        tls = make_server_tls_context(setup.certificate_path);
    } catch (const std::exception& e) {
        report_service_not_started("rest server", e.what());
    }
    if (tls) {
        http_server_config config;
        config.host = setup.rest_host;
        config.port = setup.rest_port;
        config.tls = tls;
        config.limits = setup.limits;
        config.common_fields = rest_common_fields();
        config.at_once = make_rest_at_once_check(setup.routes);
        config.handler = make_rest_handler(setup.routes);
        config.is_proven = setup.is_proven;
        running.rest = serve("rest server", "mesk-rest", std::move(config), running.rest_port, error);
        if (!running.rest) {
            report_service_not_started("rest server", "could not bind to local host: " + error);
            try {
                show_toast("error", "could not bind to local host");
            } catch (const std::exception&) {
                // No platform to show it on: the report above stands.
            }
        }
    }

    http_server_config config;
    config.host = setup.loopback_host;
    config.port = setup.loopback_port;
    config.limits = setup.limits;
    config.common_fields = rest_common_fields();
    config.handler = make_loopback_handler(std::move(setup.routes));
    error.clear();
    running.loopback = serve("thumbnail server", "mesk-thumb", std::move(config), running.loopback_port, error);
    if (!running.loopback) report_service_not_started("thumbnail server", error);
    return running;
}

void start_servers(rest_routes routes) {
    net_state& net = current_net::get();
    std::lock_guard<std::mutex> lock(net.servers_mutex);
    if (net.servers.rest || net.servers.loopback) return;
    server_setup setup;
    try {
        setup.certificate_path = get_data_folder_path() + certificate_file_name;
    } catch (const std::exception& e) {
        // The certificate's load fails next and tells the interface.
        log_error("servers", "no data folder for the certificate: ", e.what());
    }
    setup.rest_host = net.config.bind_address;
    setup.rest_port = net.config.rest_port;
    setup.loopback_host = loopback_host(net.config);
    setup.loopback_port = net.config.loopback_port;
    const std::string thumbnail_host = normalize_peer_address(setup.loopback_host);
    setup.limits = peer_server_limits();
    // The peer directory holds an address only for a device that proved its key there.
    // Asked on the network thread for each connection: the table alone, never the store.
    setup.is_proven = [](const std::string& address) { return peer_held_at(address); };
    setup.routes = std::move(routes);
    net.servers = start_rest_servers(std::move(setup));
    net.serving_rest_port = net.servers.rest_port;
    // The chat views tell the port the thumbnail server took (port 0 picks one).
    const std::uint16_t thumbnail_port =
        net.servers.loopback_port != 0 ? net.servers.loopback_port : net.config.loopback_port;
    set_thumbnail_origin("http://" + thumbnail_host + ":" + std::to_string(thumbnail_port));
}

void stop_servers() { current_net::get().stop_servers(); }

}  // namespace vandrel
