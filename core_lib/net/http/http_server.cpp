#include "core_lib/net/http/http_server.h"

#include <chrono>
#include <memory>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>

#include "core_lib/foundation/log.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/net/http/acceptor.h"
#include "core_lib/net/http/fair_pool.h"
#include "core_lib/net/http/http_admission.h"
#include "core_lib/net/http/http_session.h"
#include "core_lib/net/http/io_manager.h"

namespace vandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

std::string http_request::header(const std::string& name) const {
    auto it = headers.find(to_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

namespace {

class listener : public std::enable_shared_from_this<listener> {
public:
    listener(io_manager& owner, tcp::acceptor listening, std::shared_ptr<http_server_state> shared)
        : manager(owner), acceptor(std::move(listening)), retry(acceptor.get_executor()), state(std::move(shared)) {}

    // One accept at a time; each connection goes to the manager's contexts in turn, so
    // that its handlers never run at once while connections spread over the threads.
    void accept() {
        acceptor.async_accept(manager.next_context(),
                              [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
                                  self->on_accept(ec, std::move(socket));
                              });
    }

private:
    void on_accept(const beast::error_code& ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors and the like: wait a little rather than spin.
            if (ec != last_error) log_error("http", "accept failed: ", ec.message());
            last_error = ec;
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
                if (!wait_ec) self->accept();
            });
            return;
        }
        last_error = {};
        start_session(std::move(socket));
        accept();
    }

    void start_session(tcp::socket socket) {
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        tcp::endpoint remote = socket.remote_endpoint(ec);
        if (ec) return;  // the peer is already gone
        std::string peer = peer_address_text(remote.address());
        // Over a cap: closed at once, so that the descriptor is free again.
        auto ticket = std::make_unique<connection_ticket>(state->admission, peer);
        if (!ticket->admit()) return;
        if (state->tls) {
            begin(std::make_shared<http_session<http_tls_stream>>(std::move(socket), state, std::move(peer),
                                                                  std::move(ticket)));
        } else {
            begin(std::make_shared<http_session<http_plain_stream>>(std::move(socket), state, std::move(peer),
                                                                    std::move(ticket)));
        }
    }

    // The session starts on its own thread: its handshake's work is not the listener's.
    // Until it ends, the server may close it from there to make room for a proven peer.
    template <class Session>
    static void begin(std::shared_ptr<Session> started) {
        auto executor = started->executor();
        started->allow_closing();
        net::post(executor, [started = std::move(started)] { started->start(); });
    }

    io_manager& manager;  // outlives the listener, which it keeps
    tcp::acceptor acceptor;
    net::steady_timer retry;
    std::shared_ptr<http_server_state> state;
    beast::error_code last_error;
};

}  // namespace

std::uint16_t start_http_server(io_manager& manager, http_server_config config, std::string& error) {
    tcp::acceptor acceptor = open_listener(manager.context(), config.host, config.port, error);
    if (!acceptor.is_open()) return 0;
    beast::error_code ec;
    std::uint16_t port = acceptor.local_endpoint(ec).port();
    if (ec) {
        error = "cannot read the listening port: " + ec.message();
        return 0;
    }
    auto state = std::make_shared<http_server_state>();
    state->limits = config.limits;
    state->common_fields = std::move(config.common_fields);
    state->handler = std::move(config.handler);
    state->at_once = std::move(config.at_once);
    state->upgrade = std::move(config.upgrade);
    state->admission = std::make_shared<http_admission>(config.limits, std::move(config.is_proven));
    state->tls = std::move(config.tls);
    const http_limits& chosen = config.limits;
    state->workers = std::make_shared<fair_pool>(chosen.workers, chosen.running_per_address,
                                                 fair_pool::bounds{chosen.queued_per_address, chosen.queued_proven,
                                                                   chosen.queued_unproven, chosen.running_unproven},
                                                 config.worker_thread_name);
    // The workers end before the connections they answer do.
    manager.add_stop_hook([workers = state->workers] { workers->stop(); });
    auto server = std::make_shared<listener>(manager, std::move(acceptor), std::move(state));
    manager.keep(server);
    net::post(manager.context(), [server] { server->accept(); });
    return port;
}

}  // namespace vandrel
