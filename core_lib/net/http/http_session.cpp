#include "core_lib/net/http/http_session.h"

#include <algorithm>
#include <exception>
#include <sstream>
#include <utility>

#include <poll.h>

#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core_lib/foundation/log.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/http/tls_context.h"

namespace vandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kept_buffer_bytes = std::size_t{64} * 1024;

// A header line with CR or LF would let a handler's text split the answer.
bool safe_field(const std::string& name, const std::string& value) {
    return !name.empty() && name.find_first_of("\r\n:") == std::string::npos &&
           value.find_first_of("\r\n") == std::string::npos;
}

template <class Message>
void add_fields(Message& message, const http_fields& common, const http_fields& own) {
    for (const http_fields* list : {&common, &own}) {
        for (const auto& [name, value] : *list) {
            if (safe_field(name, value)) message.insert(name, value);
        }
    }
}

bool is_parse_error(const beast::error_code& ec) {
    static const auto& http_category = http::make_error_code(http::error::bad_method).category();
    return ec.category() == http_category && ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace

template <class Stream>
http_session<Stream>::http_session(tcp::socket socket, std::shared_ptr<http_server_state> shared, std::string address,
                                   std::unique_ptr<connection_ticket> admitted)
    : stream(make_stream(std::move(socket), *shared)),
      state(std::move(shared)),
      peer(std::move(address)),
      ticket(std::move(admitted)) {}

template <class Stream>
http_session<Stream>::~http_session() {
    release_body();
}

template <class Stream>
void http_session<Stream>::allow_closing() {
    std::weak_ptr<http_session> weak = this->shared_from_this();
    ticket->set_closer([weak, executor = stream.get_executor()] {
        net::post(executor, [weak] {
            if (auto self = weak.lock()) self->close();
        });
    });
}

template <class Stream>
void http_session<Stream>::start() {
    if constexpr (is_tls) {
        lowest().expires_after(state->limits.handshake_timeout);
        stream.async_handshake(net::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
            if (ec) return self->close();
            self->peer_key = tls_peer_key_sha256(self->stream.native_handle());
            self->wait_for_request();
        });
    } else {
        wait_for_request();
    }
}

template <class Stream>
Stream http_session<Stream>::make_stream(tcp::socket socket, const http_server_state& state) {
    if constexpr (is_tls) {
        return Stream(std::move(socket), *state.tls);
    } else {
        return Stream(std::move(socket));
    }
}

// Idle until the first byte of the next request.
template <class Stream>
void http_session<Stream>::wait_for_request() {
    if (buffer.size() > 0) return read_header();
    lowest().expires_after(state->limits.idle_timeout);
    stream.async_read_some(buffer.prepare(4096),
                           [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                               if (ec) return self->close();
                               self->buffer.commit(n);
                               self->progressed();
                               self->read_header();
                           });
}

template <class Stream>
void http_session<Stream>::read_header() {
    parser.emplace();
    parser->header_limit(state->limits.header_bytes);
    parser->body_limit(state->limits.body_bytes);
    lowest().expires_after(state->limits.header_timeout);
    http::async_read_header(stream, buffer, *parser,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec) return self->fail(ec);
                                self->progressed();
                                self->on_header();
                            });
}

template <class Stream>
void http_session<Stream>::on_header() {
    // Room for the body in the server's budget before a byte of it is read.
    std::uint64_t need = 0;
    if (auto length = parser->content_length()) {
        need = *length;
    } else if (parser->chunked()) {
        need = state->limits.body_bytes;
    }
    if (need > 0) {
        if (!state->admission->reserve(*ticket, need)) {
            parser.reset();
            keep_alive = false;
            return send(error_answer(503));
        }
        reserved = need;
    }
    if (!parser->is_done() && beast::iequals(parser->get()[http::field::expect], "100-continue")) {
        static const std::string go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        lowest().expires_after(state->limits.write_timeout);
        net::async_write(stream, net::buffer(go_on),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->read_body();
                         });
        return;
    }
    read_body();
}

// The body in pieces, each read by a deadline that keeps it to the minimum rate.
template <class Stream>
void http_session<Stream>::read_body() {
    body_started = std::chrono::steady_clock::now();
    body_read = 0;
    read_body_piece();
}

template <class Stream>
void http_session<Stream>::read_body_piece() {
    if (parser->is_done()) return handle();
    auto deadline = body_started + state->limits.body_timeout;
    if (const std::uint64_t rate = state->limits.min_body_bytes_per_second; rate > 0) {
        const auto due = std::chrono::milliseconds((body_read + 1) * 1000 / rate);
        deadline = std::min(deadline, body_started + state->limits.body_grace + due);
    }
    lowest().expires_at(deadline);
    http::async_read_some(stream, buffer, *parser,
                          [self = this->shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->fail(ec);
                              self->body_read += n;
                              self->progressed();
                              self->read_body_piece();
                          });
}

template <class Stream>
void http_session<Stream>::release_body() {
    if (reserved == 0) return;
    state->admission->unreserve(*ticket, reserved);
    reserved = 0;
}

template <class Stream>
void http_session<Stream>::progressed() {
    if (ticket) ticket->progressed();
}

// Whether the peer has closed its side, asked of the descriptor from a worker while
// the connection waits for its answer (no operation of its own pending then).
template <class Stream>
bool http_session<Stream>::peer_gone(int descriptor) {
    pollfd watched{descriptor, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

template <class Stream>
void http_session<Stream>::fail(const beast::error_code& ec) {
    release_body();
    parser.reset();
    keep_alive = false;
    if (ec == http::error::header_limit) return send(error_answer(431));
    if (ec == http::error::body_limit) return send(error_answer(413));
    if (is_parse_error(ec)) return send(error_answer(400));
    close();  // time-out, reset, or the peer closed
}

template <class Stream>
http_answer http_session<Stream>::error_answer(unsigned status) {
    http_answer answer;
    answer.status = status;
    answer.close = true;
    return answer;
}

template <class Stream>
void http_session<Stream>::handle() {
    auto& message = parser->get();
    const bool upgrade = wants_upgrade(message);
    http_request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = request.target.substr(0, request.target.find('?'));
    request.body = std::move(message.body());
    request.peer_address = peer;
    request.peer_key = peer_key;
    beast::error_code ignored;
    request.peer_port = lowest().socket().remote_endpoint(ignored).port();
    for (const auto& field : message) {
        request.headers.try_emplace(to_lower(std::string(field.name_string())), std::string(field.value()));
    }
    keep_alive = message.keep_alive();
    head_only = message.method() == http::verb::head;
    version = message.version();
    parser.reset();
    if (upgrade) return hand_over(std::move(request));
    // A large body grew the read buffer: an idle connection keeps no more than a little.
    if (buffer.capacity() > kept_buffer_bytes) buffer.shrink_to_fit();

    if (state->at_once && state->at_once(request)) {
        http_answer answer = answer_for(request);
        release_body();
        return send(std::move(answer));
    }
    // The handler runs on a worker; its answer comes back to this connection's thread.
    // A request whose peer has gone meanwhile is not run at all.
    auto self = this->shared_from_this();
    const int descriptor = lowest().socket().native_handle();
    auto job = [self, descriptor, request = std::move(request)]() mutable {
        if (peer_gone(descriptor)) {
            net::post(self->stream.get_executor(), [self] { self->close(); });
            return;
        }
        http_answer answer = self->answer_for(request);
        request = http_request{};
        net::post(self->stream.get_executor(), [self, answer = std::move(answer)]() mutable {
            self->release_body();
            self->send(std::move(answer));
        });
    };
    const bool proven = ticket->proven() || state->admission->proven(peer);
    const auto kind = proven ? fair_pool::standing::proven : fair_pool::standing::unproven;
    if (!state->workers->submit(limit_key(peer, proven), std::move(job), kind)) {
        release_body();
        keep_alive = false;
        send(error_answer(503));
    }
}

template <class Stream>
bool http_session<Stream>::wants_upgrade(const http::request<http::string_body>& message) const {
    if constexpr (is_tls) {
        return false;
    } else {
        return state->upgrade && beast::websocket::is_upgrade(message);
    }
}

// The socket and its place under the caps go to the upgrade handler; this session
// ends here. A client sends no frame before the upgrade is answered, so nothing
// read past the request is lost.
template <class Stream>
void http_session<Stream>::hand_over(http_request request) {
    if constexpr (!is_tls) {
        release_body();
        upgraded_connection connection{std::move(request), lowest().release_socket(),
                                       std::shared_ptr<void>(std::move(ticket))};
        try {
            state->upgrade(std::move(connection));
        } catch (const std::exception& e) {
            log_error("http", "websocket upgrade failed: ", e.what());
        } catch (...) {
            log_error("http", "websocket upgrade failed");
        }
    }
}

template <class Stream>
http_answer http_session<Stream>::answer_for(const http_request& request) const {
    try {
        return state->handler(request);
    } catch (const std::exception& e) {
        log_error("http", "handler failed on ", log_peer_text(request.path), ": ", e.what());
    } catch (...) {
        log_error("http", "handler failed on ", log_peer_text(request.path));
    }
    http_answer failed;
    failed.status = 500;
    return failed;
}

template <class Stream>
void http_session<Stream>::send(http_answer answer) {
    close_after = answer.close || !keep_alive;
    unsigned status = answer.status >= 100 && answer.status <= 999 ? answer.status : 500;
    if (head_only) answer.rest.reset();
    if (!answer.rest) return send_whole(status, std::move(answer));

    head.emplace();
    head->result(status);
    head->version(version);
    add_fields(*head, state->common_fields, answer.fields);
    chunked = answer.chunked;
    if (chunked) {
        head->chunked(true);
    } else {
        remaining = answer.content_length.value_or(answer.body.size());
        head->content_length(remaining);
    }
    head->keep_alive(!close_after);
    source = std::move(answer.rest);
    piece = std::move(answer.body);
    head_writer.emplace(*head);
    lowest().expires_after(state->limits.write_timeout);
    http::async_write_header(stream, *head_writer,
                             [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->close();
                                 self->write_piece();
                             });
}

// The whole answer in one buffer and one write: the header, then the body as one
// chunk (none when it is empty) and the last chunk, or the body after a length.
// A HEAD gets the header of that answer and nothing after it, or the client would
// read the body as the start of its next answer.
template <class Stream>
void http_session<Stream>::send_whole(unsigned status, http_answer answer) {
    http::response<http::empty_body> header;
    header.result(status);
    header.version(version);
    add_fields(header, state->common_fields, answer.fields);
    if (answer.chunked) {
        header.chunked(true);
    } else {
        // A HEAD of a streamed answer tells the length its GET would send.
        header.content_length(head_only ? answer.content_length.value_or(answer.body.size()) : answer.body.size());
    }
    header.keep_alive(!close_after);
    std::ostringstream text;
    text << header.base();
    wire = text.str();
    if (!head_only && !answer.chunked) wire += answer.body;
    if (!head_only && answer.chunked) {
        if (!answer.body.empty()) wire += beast::buffers_to_string(http::make_chunk(net::buffer(answer.body)));
        wire += beast::buffers_to_string(http::make_chunk_last());
    }
    lowest().expires_after(state->limits.write_timeout);
    net::async_write(stream, net::buffer(wire), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        self->wire = std::string();
        if (ec) return self->close();
        self->progressed();
        self->after_answer();
    });
}

template <class Stream>
void http_session<Stream>::after_answer() {
    if (close_after) return shut_down();
    wait_for_request();
}

template <class Stream>
void http_session<Stream>::shut_down() {
    if constexpr (is_tls) {
        lowest().expires_after(
            std::min<std::chrono::milliseconds>(state->limits.write_timeout, std::chrono::seconds(5)));
        stream.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->close(); });
    } else {
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        close();
    }
}

template <class Stream>
void http_session<Stream>::close() {
    source.reset();
    file.reset();
    file_wait.cancel();
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
}

template class http_session<http_plain_stream>;
template class http_session<http_tls_stream>;

}  // namespace vandrel
