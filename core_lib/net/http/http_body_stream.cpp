// The streamed answers of an http_session: the next piece is pulled from the body_source
// only once the previous one was written, so one piece is in flight per connection;
// a body that is the rest of a file goes out by sendfile on a plain connection.
#include "core_lib/foundation/log.h"
#include "core_lib/net/http/http_session.h"

#include <sys/sendfile.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <exception>

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <boost/asio/post.hpp>

namespace vandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// The current piece goes out; the source is asked for the next one only after it.
template <class Stream>
void http_session<Stream>::write_piece() {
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

template <class Stream>
void http_session<Stream>::next_piece() {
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
        log_error("http", "body source failed: ", e.what());
    } catch (...) {
        log_error("http", "body source failed");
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
template <class Stream>
void http_session<Stream>::start_file(body_source::file_span span) {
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
    net::async_write(stream, net::buffer(wire), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->send_file_part();
    });
}

// Sends until the socket is full or a turn's bytes are out, so that the thread's
// other connections get their turn; then waits for room, within the write time-out.
template <class Stream>
void http_session<Stream>::send_file_part() {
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

template <class Stream>
void http_session<Stream>::wait_for_room() {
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
template <class Stream>
void http_session<Stream>::set_cork(bool on) {
    if (corked == on) return;
    corked = on;
    const int value = on ? 1 : 0;
    ::setsockopt(lowest().socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

template <class Stream>
void http_session<Stream>::finish_stream() {
    set_cork(false);
    source.reset();
    head_writer.reset();
    head.reset();
    piece.clear();
    piece.shrink_to_fit();
    after_answer();
}

// The session's own half calls in here for each streamed answer.
template void http_session<http_plain_stream>::write_piece();
template void http_session<http_tls_stream>::write_piece();

}  // namespace vandrel
