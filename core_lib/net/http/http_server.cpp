#include "core_lib/net/http/http_server.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/http/acceptor.h"
#include "core_lib/net/http/fair_pool.h"
#include "core_lib/net/http/io_manager.h"
#include "core_lib/net/peers/peer_address.h"

namespace vandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string http_request::header(const std::string& name) const {
    auto it = headers.find(to_lower(name));
    return it == headers.end() ? std::string() : it->second;
}

namespace {

class connection_ticket;

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the caps count a connection under: a proven address alone, any other by its group
// (an IPv6 /64), since a host holds a whole /64 at no cost.
std::string limit_key(const std::string& address, bool proven) {
    if (proven) return address;
    std::string group = address_group(address);
    return group.empty() ? address : group;
}

template <class Count>
Count or_all(Count bound, Count all) {
    return bound == 0 ? all : std::min(bound, all);
}

struct server_state {
    http_limits limits;
    http_fields common_fields;
    http_handler handler;
    answered_at_once_check at_once;
    upgrade_handler upgrade;
    proven_address_check is_proven;
    std::shared_ptr<net::ssl::context> tls;
    std::shared_ptr<fair_pool> workers;

    // Open connections, in all, unproven and per key, and the bodies' budget in the same
    // ways; sessions end on any thread.
    std::mutex connections_mutex;
    std::size_t open = 0;
    std::size_t open_unproven = 0;
    std::size_t closing = 0;  // closed for a proven newcomer, not yet released
    std::map<std::string, std::size_t> open_per_key;
    std::set<connection_ticket*> unproven;
    std::uint64_t buffered = 0;
    std::uint64_t buffered_unproven = 0;
    std::map<std::string, std::uint64_t> buffered_per_key;

    bool proven(const std::string& address) const { return is_proven && is_proven(address); }

    // False when the connection is over a cap; otherwise it counts until released.
    bool admit(connection_ticket& ticket);
    void release(connection_ticket& ticket);
    // Reserves room for a body; false when the budget cannot hold it.
    bool reserve(const connection_ticket& ticket, std::uint64_t bytes);
    void unreserve(const connection_ticket& ticket, std::uint64_t bytes);
};

// One connection under the server's caps, counted from admit() until it is destroyed.
class connection_ticket {
public:
    connection_ticket(std::shared_ptr<server_state> state, std::string address)
        : state_(std::move(state)),
          address_(std::move(address)),
          proven_(state_->proven(address_)),
          key_(limit_key(address_, proven_)) {}
    ~connection_ticket() {
        if (admitted_) state_->release(*this);
    }
    connection_ticket(const connection_ticket&) = delete;
    connection_ticket& operator=(const connection_ticket&) = delete;

    bool admit() { return admitted_ = state_->admit(*this); }
    const std::string& key() const { return key_; }
    bool proven() const { return proven_; }
    // The connection read or wrote something.
    void progressed() { progress_ms_.store(steady_ms(), std::memory_order_relaxed); }
    std::int64_t progress_ms() const { return progress_ms_.load(std::memory_order_relaxed); }
    // How the server closes the connection from another thread (it must only post).
    void set_closer(std::function<void()> closer) {
        std::lock_guard<std::mutex> lock(state_->connections_mutex);
        closer_ = std::move(closer);
    }

private:
    friend struct server_state;
    std::shared_ptr<server_state> state_;
    std::string address_;
    bool proven_;
    std::string key_;
    bool admitted_ = false;
    bool closing_ = false;  // under connections_mutex
    std::function<void()> closer_;
    std::atomic<std::int64_t> progress_ms_{steady_ms()};
};

bool server_state::admit(connection_ticket& ticket) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    std::size_t& mine = open_per_key[ticket.key_];
    const bool over_mine = mine >= limits.max_connections_per_address;
    const bool full = open - closing >= limits.max_connections;
    const bool over_share =
        !ticket.proven_ && open_unproven >= or_all(limits.max_unproven_connections, limits.max_connections);
    connection_ticket* evicted = nullptr;
    if (!over_mine && full && ticket.proven_) {
        // The unproven connection that made no progress longest makes room.
        for (connection_ticket* other : unproven) {
            if (other->closing_ || !other->closer_) continue;
            if (!evicted || other->progress_ms() < evicted->progress_ms()) evicted = other;
        }
    }
    if (over_mine || over_share || (full && !evicted)) {
        if (mine == 0) open_per_key.erase(ticket.key_);
        return false;
    }
    if (evicted) {
        evicted->closing_ = true;
        ++closing;
        evicted->closer_();
    }
    ++open;
    ++mine;
    if (!ticket.proven_) {
        ++open_unproven;
        unproven.insert(&ticket);
    }
    return true;
}

void server_state::release(connection_ticket& ticket) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    --open;
    if (ticket.closing_) --closing;
    if (!ticket.proven_) {
        --open_unproven;
        unproven.erase(&ticket);
    }
    auto it = open_per_key.find(ticket.key_);
    if (it != open_per_key.end() && --it->second == 0) open_per_key.erase(it);
}

bool server_state::reserve(const connection_ticket& ticket, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    auto fits = [bytes](std::uint64_t held, std::uint64_t bound) { return bytes <= bound && held <= bound - bytes; };
    const std::uint64_t all = limits.buffered_body_bytes;
    std::uint64_t& mine = buffered_per_key[ticket.key_];
    const bool room = fits(buffered, all) && fits(mine, or_all(limits.buffered_body_bytes_per_address, all)) &&
                      (ticket.proven_ || fits(buffered_unproven, or_all(limits.unproven_body_bytes, all)));
    if (!room) {
        if (mine == 0) buffered_per_key.erase(ticket.key_);
        return false;
    }
    buffered += bytes;
    mine += bytes;
    if (!ticket.proven_) buffered_unproven += bytes;
    return true;
}

void server_state::unreserve(const connection_ticket& ticket, std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(connections_mutex);
    buffered -= bytes;
    if (!ticket.proven_) buffered_unproven -= bytes;
    auto it = buffered_per_key.find(ticket.key_);
    if (it != buffered_per_key.end() && (it->second -= bytes) == 0) buffered_per_key.erase(it);
}

using plain_stream = beast::tcp_stream;

constexpr std::size_t kept_buffer_bytes = std::size_t{64} * 1024;
using tls_stream = beast::ssl_stream<beast::tcp_stream>;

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

// One connection: requests are read, answered and written strictly one after the
// other, so at most one operation (and its time-out) is pending at any time. Its
// handlers run on its context's one thread; its handler's answer comes back there.
template <class Stream>
class session : public std::enable_shared_from_this<session<Stream>> {
    static constexpr bool is_tls = std::is_same_v<Stream, tls_stream>;

public:
    session(tcp::socket socket, std::shared_ptr<server_state> shared, std::string address,
            std::unique_ptr<connection_ticket> admitted)
        : stream(make_stream(std::move(socket), *shared)),
          state(std::move(shared)),
          peer(std::move(address)),
          ticket(std::move(admitted)) {}

    ~session() { release_body(); }

    // The connection's executor: every handler of the session runs through it.
    auto executor() { return stream.get_executor(); }

    void allow_closing() {
        std::weak_ptr<session> weak = this->shared_from_this();
        ticket->set_closer([weak, executor = stream.get_executor()] {
            net::post(executor, [weak] {
                if (auto self = weak.lock()) self->close();
            });
        });
    }

    void start() {
        if constexpr (is_tls) {
            lowest().expires_after(state->limits.handshake_timeout);
            stream.async_handshake(net::ssl::stream_base::server,
                                   [self = this->shared_from_this()](beast::error_code ec) {
                                       if (ec) return self->close();
                                       self->wait_for_request();
                                   });
        } else {
            wait_for_request();
        }
    }

private:
    static Stream make_stream(tcp::socket socket, const server_state& state) {
        if constexpr (is_tls) {
            return Stream(std::move(socket), *state.tls);
        } else {
            return Stream(std::move(socket));
        }
    }

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream); }

    // Idle until the first byte of the next request.
    void wait_for_request() {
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

    void read_header() {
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

    void on_header() {
        // Room for the body in the server's budget before a byte of it is read.
        std::uint64_t need = 0;
        if (auto length = parser->content_length()) {
            need = *length;
        } else if (parser->chunked()) {
            need = state->limits.body_bytes;
        }
        if (need > 0) {
            if (!state->reserve(*ticket, need)) {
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
    void read_body() {
        body_started = std::chrono::steady_clock::now();
        body_read = 0;
        read_body_piece();
    }

    void read_body_piece() {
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

    void release_body() {
        if (reserved == 0) return;
        state->unreserve(*ticket, reserved);
        reserved = 0;
    }

    void progressed() {
        if (ticket) ticket->progressed();
    }

    // Whether the peer has closed its side, asked of the descriptor from a worker while
    // the connection waits for its answer (no operation of its own pending then).
    static bool peer_gone(int descriptor) {
        pollfd watched{descriptor, POLLRDHUP, 0};
        return ::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void fail(const beast::error_code& ec) {
        release_body();
        parser.reset();
        keep_alive = false;
        if (ec == http::error::header_limit) return send(error_answer(431));
        if (ec == http::error::body_limit) return send(error_answer(413));
        if (is_parse_error(ec)) return send(error_answer(400));
        close();  // time-out, reset, or the peer closed
    }

    static http_answer error_answer(unsigned status) {
        http_answer answer;
        answer.status = status;
        answer.close = true;
        return answer;
    }

    void handle() {
        auto& message = parser->get();
        const bool upgrade = wants_upgrade(message);
        http_request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.path = request.target.substr(0, request.target.find('?'));
        request.body = std::move(message.body());
        request.peer_address = peer;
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
        const bool proven = ticket->proven() || state->proven(peer);
        const auto kind = proven ? fair_pool::standing::proven : fair_pool::standing::unproven;
        if (!state->workers->submit(limit_key(peer, proven), std::move(job), kind)) {
            release_body();
            keep_alive = false;
            send(error_answer(503));
        }
    }

    bool wants_upgrade(const http::request<http::string_body>& message) const {
        if constexpr (is_tls) {
            return false;
        } else {
            return state->upgrade && beast::websocket::is_upgrade(message);
        }
    }

    // The socket and its place under the caps go to the upgrade handler; this session
    // ends here. A client sends no frame before the upgrade is answered, so nothing
    // read past the request is lost.
    void hand_over(http_request request) {
        if constexpr (!is_tls) {
            release_body();
            upgraded_connection connection{std::move(request), lowest().release_socket(),
                                           std::shared_ptr<void>(std::move(ticket))};
            try {
                state->upgrade(std::move(connection));
            } catch (const std::exception& e) {
                std::cerr << "websocket upgrade failed: " << e.what() << "\n";
            } catch (...) {
                std::cerr << "websocket upgrade failed\n";
            }
        }
    }

    http_answer answer_for(const http_request& request) const {
        try {
            return state->handler(request);
        } catch (const std::exception& e) {
            std::cerr << "http handler failed on " << request.path << ": " << e.what() << "\n";
        } catch (...) {
            std::cerr << "http handler failed on " << request.path << "\n";
        }
        http_answer failed;
        failed.status = 500;
        return failed;
    }

    void send(http_answer answer) {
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
    void send_whole(unsigned status, http_answer answer) {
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
        net::async_write(stream, net::buffer(wire),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             self->wire = std::string();
                             if (ec) return self->close();
                             self->progressed();
                             self->after_answer();
                         });
    }

    // The current piece goes out; the source is asked for the next one only after it.
    void write_piece() {
        if (piece.empty()) return next_piece();
        auto done = [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return self->close();
            self->progressed();
            self->next_piece();
        };
        lowest().expires_after(state->limits.write_timeout);
        if (chunked) {
            net::async_write(stream, http::make_chunk(net::buffer(piece)), std::move(done));
        } else {
            if (piece.size() > remaining) piece.resize(static_cast<std::size_t>(remaining));
            remaining -= piece.size();
            net::async_write(stream, net::buffer(piece), std::move(done));
        }
    }

    void next_piece() {
        piece.clear();
        if (!chunked && remaining == 0) return finish_stream();
        if constexpr (!is_tls) {
            std::optional<body_source::file_span> span;
            try {
                span = source->rest_as_file();
            } catch (...) {
                // Asked piece by piece instead.
            }
            if (span && span->bytes > 0 && span->descriptor >= 0) return start_file(*span);
        }
        body_source::step step = body_source::step::abort;
        try {
            step = source->next_piece(piece);
        } catch (const std::exception& e) {
            std::cerr << "http body source failed: " << e.what() << "\n";
        } catch (...) {
            std::cerr << "http body source failed\n";
        }
        if (step == body_source::step::piece && !piece.empty()) return write_piece();
        if (step == body_source::step::abort) return close();
        if (!chunked) {
            // The body ended short of its announced length: only closing tells the peer.
            if (remaining > 0) return close();
            return finish_stream();
        }
        lowest().expires_after(state->limits.write_timeout);
        net::async_write(stream, http::make_chunk_last(),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->finish_stream();
                         });
    }

    // The rest of the body by sendfile: one chunk for all of it, or what the length
    // still wants. A file that ends short closes the connection, as a short body does.
    void start_file(body_source::file_span span) {
        if (!chunked) span.bytes = std::min(span.bytes, remaining);
        remaining -= chunked ? 0 : span.bytes;
        file = span;
        set_cork(true);
        if (!chunked) return send_file_part();
        std::array<char, 24> size{};
        const auto end = std::to_chars(size.data(), size.data() + size.size(), span.bytes, 16).ptr;
        wire.assign(size.data(), end);
        wire += "\r\n";
        lowest().expires_after(state->limits.write_timeout);
        net::async_write(stream, net::buffer(wire),
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->close();
                             self->send_file_part();
                         });
    }

    // Sends until the socket is full or a turn's bytes are out, so that the thread's
    // other connections get their turn; then waits for room, within the write time-out.
    void send_file_part() {
        static constexpr std::uint64_t turn_bytes = std::uint64_t{8} << 20;
        tcp::socket& socket = lowest().socket();
        beast::error_code ec;
        socket.native_non_blocking(true, ec);
        if (ec) return close();
        std::uint64_t sent = 0;
        while (file->bytes > 0 && sent < turn_bytes) {
            auto offset = static_cast<off_t>(file->offset);
            const ssize_t n = ::sendfile(socket.native_handle(), file->descriptor, &offset,
                                         static_cast<std::size_t>(std::min(file->bytes, turn_bytes - sent)));
            if (n > 0) {
                file->offset += static_cast<std::uint64_t>(n);
                file->bytes -= static_cast<std::uint64_t>(n);
                sent += static_cast<std::uint64_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_room();
            return close();  // the file ended short, or the socket failed
        }
        if (file->bytes > 0) {
            return net::post(executor(), [self = this->shared_from_this()] { self->send_file_part(); });
        }
        file.reset();
        if (!chunked) return remaining > 0 ? close() : finish_stream();
        static const std::string last = "\r\n0\r\n\r\n";
        lowest().expires_after(state->limits.write_timeout);
        net::async_write(stream, net::buffer(last),
                         [self = this->shared_from_this()](beast::error_code write_ec, std::size_t) {
                             if (write_ec) return self->close();
                             self->finish_stream();
                         });
    }

    void wait_for_room() {
        file_wait.expires_after(state->limits.write_timeout);
        file_wait.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) self->close();
        });
        lowest().socket().async_wait(tcp::socket::wait_write, [self = this->shared_from_this()](beast::error_code ec) {
            self->file_wait.cancel();
            if (ec || !self->file) return self->close();
            self->send_file_part();
        });
    }

    // Corked while a file goes out by sendfile, so that segments leave full rather than
    // one per call; uncorking sends what is held at once.
    void set_cork(bool on) {
        if (corked == on) return;
        corked = on;
        const int value = on ? 1 : 0;
        ::setsockopt(lowest().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
    }

    void finish_stream() {
        set_cork(false);
        source.reset();
        head_writer.reset();
        head.reset();
        piece.clear();
        piece.shrink_to_fit();
        after_answer();
    }

    void after_answer() {
        if (close_after) return shut_down();
        wait_for_request();
    }

    void shut_down() {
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

    void close() {
        source.reset();
        file.reset();
        file_wait.cancel();
        beast::error_code ignored;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close();
    }

    Stream stream;
    std::shared_ptr<server_state> state;
    std::string peer;
    std::unique_ptr<connection_ticket> ticket;
    std::uint64_t reserved = 0;  // of the server's body budget, for the request under way
    std::chrono::steady_clock::time_point body_started;
    std::uint64_t body_read = 0;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    bool keep_alive = false;
    bool head_only = false;  // the request being answered is a HEAD
    unsigned version = 11;
    bool close_after = false;

    std::string wire;  // a whole answer being written
    std::optional<http::response<http::empty_body>> head;
    std::optional<http::response_serializer<http::empty_body>> head_writer;
    std::shared_ptr<body_source> source;
    std::string piece;
    bool chunked = true;
    std::uint64_t remaining = 0;                 // bytes still due on a Content-Length stream
    std::optional<body_source::file_span> file;  // what is left of a body going by sendfile
    bool corked = false;
    net::steady_timer file_wait{stream.get_executor()};
};

class listener : public std::enable_shared_from_this<listener> {
public:
    listener(io_manager& owner, tcp::acceptor listening, std::shared_ptr<server_state> shared)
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
            if (ec != last_error) std::cerr << "accept failed: " << ec.message() << "\n";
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
        auto ticket = std::make_unique<connection_ticket>(state, peer);
        if (!ticket->admit()) return;
        if (state->tls) {
            begin(std::make_shared<session<tls_stream>>(std::move(socket), state, std::move(peer), std::move(ticket)));
        } else {
            begin(
                std::make_shared<session<plain_stream>>(std::move(socket), state, std::move(peer), std::move(ticket)));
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
    std::shared_ptr<server_state> state;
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
    auto state = std::make_shared<server_state>();
    state->limits = config.limits;
    state->common_fields = std::move(config.common_fields);
    state->handler = std::move(config.handler);
    state->at_once = std::move(config.at_once);
    state->upgrade = std::move(config.upgrade);
    state->is_proven = std::move(config.is_proven);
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
