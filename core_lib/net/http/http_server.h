// HTTP/1.1 server over TCP or TLS on an io_manager's threads, each connection on one of
// them (its handlers never run at once). Every request is read within explicit header
// and body limits and time-outs, handed whole to one handler, and answered with
// keep-alive. The handler runs on the server's own workers, never on a network thread
// (but for requests it is told are answered at once), taken in turns by peer address, so
// a slow handler or a flooding peer holds up no other peer. Connections are capped per
// server and per address (an IPv6 address counts by its /64 unless it is proven), and the
// bodies that all connections buffer together have a budget, bounded per address too;
// what is over them is refused (503) or closed at once. Addresses the server is told are
// proven keep room of their own: the others together hold at most a share of the
// connections, of the budget and of the workers, and a proven address's connection to a
// full server closes the unproven connection that has made no progress longest. A body
// slower than a minimum rate is cut off, and a request whose connection has closed while
// it waited for a worker is dropped. A streamed answer pulls its next piece from a
// body_source only when the previous piece has been written: one piece in flight; on a
// plain connection a body that is the rest of a file goes out by sendfile. Faults of one
// connection (garbage, time-outs, oversized input) end that connection alone; the
// listener goes on. A plain server may hand the connections that ask for a WebSocket
// upgrade to an upgrade handler, which then owns them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace boost::asio::ssl {
class context;
}

namespace vandrel {

class io_manager;

struct http_request {
    std::string method;  // as sent: "GET", "POST", ...
    std::string target;  // as sent, query included
    std::string path;    // the target before its first "?"
    std::string body;
    std::string peer_address;     // the remote address in its normal form (peer_address.h)
    std::uint16_t peer_port = 0;  // the remote port: one per connection
    // The SHA-256 of the public key of the certificate the client showed in its TLS
    // handshake (tls_context.h), the same for every request of the connection; "" for
    // none and on plain HTTP. Anyone may show a key: it proves only that the client holds it.
    std::string peer_key;
    // Lower-cased names; when a name is repeated, its first value.
    std::map<std::string, std::string> headers;

    // The header's value, or "" (any case of the name).
    std::string header(const std::string& name) const;
};

// The rest of a streamed answer. Called on the connection's thread (one call at a time)
// each time the previous piece has been written; the source is destroyed with its
// connection.
class body_source {
public:
    enum class step {
        piece,  // `piece` holds the next bytes (an empty piece counts as the end)
        end,    // the body is complete: the last chunk goes out
        abort,  // close the connection at once, without ending the body
    };
    virtual ~body_source() = default;
    // `piece` comes holding the last piece sent, so that its room is used again; the
    // source replaces its bytes with the next piece's.
    virtual step next_piece(std::string& piece) = 0;

    // The rest of the body as a span of an open file, which a plain connection sends
    // with sendfile instead of pulling pieces; nullopt to be asked piece by piece.
    struct file_span {
        int descriptor = -1;  // stays the source's, open while it lives
        std::uint64_t offset = 0;
        std::uint64_t bytes = 0;
    };
    virtual std::optional<file_span> rest_as_file() { return std::nullopt; }
};

using http_fields = std::vector<std::pair<std::string, std::string>>;

struct http_answer {
    unsigned status = 200;
    http_fields fields;   // extra header lines, in this order
    std::string body;     // the whole body, or the first piece when `rest` is set
    bool chunked = true;  // false: a Content-Length body
    // Length of a streamed Content-Length body; without it the length is body.size().
    std::optional<std::uint64_t> content_length;
    std::shared_ptr<body_source> rest;
    bool close = false;  // close the connection once the answer is sent
};

// A chunked answer of the status and body (the common fields come from the server).
inline http_answer chunked_answer(unsigned status, std::string body = "") {
    http_answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

using http_handler = std::function<http_answer(const http_request&)>;

// Whether the handler answers this request at once, touching nothing that may block (no
// store, file or call): such a request is answered on its connection's thread, without
// the hop to a worker and back. Called on network threads; it must be quick itself.
using answered_at_once_check = std::function<bool(const http_request& request)>;

struct http_limits {
    std::uint32_t header_bytes = 16 * 1024;
    std::uint64_t body_bytes = std::uint64_t{16} * 1024 * 1024;
    // A connection with no request under way is closed after this.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
    // From the first byte of a request (or the start of the TLS handshake) to its last
    // header line.
    std::chrono::milliseconds header_timeout = std::chrono::seconds(15);
    std::chrono::milliseconds body_timeout = std::chrono::seconds(60);
    // Each write of an answer.
    std::chrono::milliseconds write_timeout = std::chrono::seconds(60);
    // From the connection to the end of the TLS handshake.
    std::chrono::milliseconds handshake_timeout = std::chrono::seconds(5);
    // Connections over these are closed as soon as they are accepted.
    std::size_t max_connections = 512;
    std::size_t max_connections_per_address = 64;
    // Connections from addresses that are not proven, together; 0: max_connections.
    std::size_t max_unproven_connections = 0;
    // The bodies of all connections together; a request whose body would not fit is
    // answered 503 and its connection closed.
    std::uint64_t buffered_body_bytes = std::uint64_t{64} * 1024 * 1024;
    // Of that budget, what one address may hold, and what unproven addresses together
    // may hold; 0: the whole budget.
    std::uint64_t buffered_body_bytes_per_address = 0;
    std::uint64_t unproven_body_bytes = 0;
    // After the first body_grace of a body, it must arrive at this rate at least, or its
    // connection is closed; 0: no minimum.
    std::uint64_t min_body_bytes_per_second = 0;
    std::chrono::milliseconds body_grace = std::chrono::seconds(5);
    // Handler workers, and how many of them one peer address may hold at once.
    unsigned workers = 4;
    unsigned running_per_address = 2;
    // Requests waiting for a worker: per address, from proven addresses together and from
    // the others together; and the workers unproven requests may hold. 0: no bound.
    std::size_t queued_per_address = 0;
    std::size_t queued_proven = 0;
    std::size_t queued_unproven = 0;
    unsigned running_unproven = 0;
};

// Whether the address (in the normal form of peer_address.h) is a proven peer's. Called
// on network threads and workers for each connection and request: it must be quick and
// must not block.
using proven_address_check = std::function<bool(const std::string& address)>;

// A connection whose request asked for a WebSocket upgrade, taken out of the server.
struct upgraded_connection {
    http_request request;  // the upgrade request as read
    boost::asio::ip::tcp::socket socket;
    // Keeps the connection counted under the server's caps for as long as it is held.
    std::shared_ptr<void> admitted;
};

// Runs on the connection's network thread and must not block; the socket keeps that
// thread's context as its executor. An exception from it closes the connection.
using upgrade_handler = std::function<void(upgraded_connection connection)>;

struct http_server_config {
    std::string host;  // IP literal to listen on; "" for every address (dual stack)
    std::uint16_t port = 0;
    std::shared_ptr<boost::asio::ssl::context> tls;  // null: plain HTTP
    http_limits limits;
    http_fields common_fields;  // added to every answer, the server's own errors included
    http_handler handler;       // an exception from it answers 500 with an empty body
    // Empty: every request goes to the workers.
    answered_at_once_check at_once;
    // Plain HTTP only: takes every request that asks for a WebSocket upgrade, on any
    // path. Empty: such requests go to the handler like any other.
    upgrade_handler upgrade;
    // Empty: no address is proven.
    proven_address_check is_proven;
    // Names the request workers' threads (NAME-1, NAME-2, ...).
    std::string worker_thread_name = "mesk-http-wk";
};

// Listens and serves on the manager's threads; the manager keeps the server. Returns the
// bound port, or 0 with `error` set when the listener could not be opened.
std::uint16_t start_http_server(io_manager& manager, http_server_config config, std::string& error);

}  // namespace vandrel
