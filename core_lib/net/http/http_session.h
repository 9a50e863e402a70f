// One connection of an HTTP server (http_server.h), inside the server only. Requests are
// read, answered and written strictly one after the other, so at most one operation
// (and its time-out) is pending at any time; every handler of the session runs on its
// context's one thread, and the answer of a request handed to a worker comes back there.
// http_session.cpp holds the connection itself (handshake, reading within the limits,
// the hand-over to a worker or an upgrade handler, whole answers, closing);
// http_body_stream.cpp writes the streamed answers (pieces pulled from a body_source one
// at a time, chunked or by length, the rest of a file by sendfile).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core_lib/net/http/fair_pool.h"
#include "core_lib/net/http/http_admission.h"
#include "core_lib/net/http/http_server.h"

namespace vandrel {

// What every connection of one server shares: its settings, its workers and its caps.
struct http_server_state {
    http_limits limits;
    http_fields common_fields;
    http_handler handler;
    answered_at_once_check at_once;
    upgrade_handler upgrade;
    std::shared_ptr<boost::asio::ssl::context> tls;
    std::shared_ptr<fair_pool> workers;
    std::shared_ptr<http_admission> admission;
};

using http_plain_stream = boost::beast::tcp_stream;
using http_tls_stream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Made for one admitted connection; start() runs on its executor. Instantiated for
// http_plain_stream and http_tls_stream.
template <class Stream>
class http_session : public std::enable_shared_from_this<http_session<Stream>> {
    static constexpr bool is_tls = std::is_same_v<Stream, http_tls_stream>;

public:
    http_session(boost::asio::ip::tcp::socket socket, std::shared_ptr<http_server_state> shared, std::string address,
                 std::unique_ptr<connection_ticket> admitted);
    ~http_session();
    http_session(const http_session&) = delete;
    http_session& operator=(const http_session&) = delete;

    // The connection's executor: every handler of the session runs through it.
    auto executor() { return stream.get_executor(); }

    // From now on the server may close the connection from another thread to make room
    // for a proven peer.
    void allow_closing();
    void start();

private:
    static Stream make_stream(boost::asio::ip::tcp::socket socket, const http_server_state& state);

    boost::beast::tcp_stream& lowest() { return boost::beast::get_lowest_layer(stream); }

    // The connection (http_session.cpp).
    void wait_for_request();
    void read_header();
    void on_header();
    void read_body();
    void read_body_piece();
    void release_body();
    void progressed();
    static bool peer_gone(int descriptor);
    void fail(const boost::beast::error_code& ec);
    static http_answer error_answer(unsigned status);
    void handle();
    bool wants_upgrade(const boost::beast::http::request<boost::beast::http::string_body>& message) const;
    // The TLS session takes no upgrade: its copy leaves the request unused.
    void hand_over(http_request request);  // NOLINT(performance-unnecessary-value-param)
    http_answer answer_for(const http_request& request) const;
    void send(http_answer answer);
    void send_whole(unsigned status, http_answer answer);
    void after_answer();
    void shut_down();
    void close();

    // A streamed answer (http_body_stream.cpp).
    void write_piece();
    void next_piece();
    void start_file(body_source::file_span span);
    void send_file_part();
    void wait_for_room();
    void set_cork(bool on);
    void finish_stream();

    Stream stream;
    std::shared_ptr<http_server_state> state;
    std::string peer;
    std::string peer_key;  // of the client's certificate, once the handshake is done
    std::unique_ptr<connection_ticket> ticket;
    std::uint64_t reserved = 0;  // of the server's body budget, for the request under way
    std::chrono::steady_clock::time_point body_started;
    std::uint64_t body_read = 0;
    boost::beast::flat_buffer buffer;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser;
    bool keep_alive = false;
    bool head_only = false;  // the request being answered is a HEAD
    unsigned version = 11;
    bool close_after = false;

    std::string wire;  // a whole answer being written
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> head;
    std::optional<boost::beast::http::response_serializer<boost::beast::http::empty_body>> head_writer;
    std::shared_ptr<body_source> source;
    std::string piece;
    bool chunked = true;
    std::uint64_t remaining = 0;                 // bytes still due on a Content-Length stream
    std::optional<body_source::file_span> file;  // what is left of a body going by sendfile
    bool corked = false;
    boost::asio::steady_timer file_wait{stream.get_executor()};
};

}  // namespace vandrel
