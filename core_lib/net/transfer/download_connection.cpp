#include "core_lib/net/transfer/download_connection.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/log.h"
#include "core_lib/net/http/client_identity.h"
#include "core_lib/net/http/https_client.h"
#include "core_lib/net/http/tls_sessions.h"
#include "core_lib/net/transfer/input_stream.h"
#include "core_lib/net/transfer/piece_writer.h"
#include "core_lib/net/transfer/transfer_errors.h"

namespace vandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::int64_t progress_interval_ms = 2000;
constexpr std::int64_t flush_interval_ms = 30000;
constexpr std::int64_t save_interval_ms = 30000;
// What has arrived goes to the file at least this often, so that progress, the rate
// window and what a given-up file keeps follow a slow sender as well as a fast one.
constexpr std::int64_t hand_over_ms = 100;

std::uint64_t bytes_left(const mesk_output& d) { return d.total_bytes - std::min(d.total_bytes, d.bytes_transferred); }

// A file of more than one piece gains from the writer: the next pieces are read and
// decrypted while the last is written. It takes pieces of a MiB, at most four at once.
constexpr std::size_t writer_piece_bytes = 64 * transfer_piece_bytes;
constexpr unsigned pieces_at_writer = 4;

bool through_writer(const download_connection_calls& calls, const mesk_output& d) {
    return calls.writer != nullptr && bytes_left(d) > 16 * transfer_piece_bytes;
}

// What one write to the file takes: up to many TLS records, so that on a fast link each
// write and progress check serves a quarter of a MiB (a MiB through the writer); no more
// than the file still needs.
std::size_t piece_size_for(const mesk_output& d, bool writer) {
    if (writer) return writer_piece_bytes;
    return static_cast<std::size_t>(
        std::clamp<std::uint64_t>(bytes_left(d), transfer_piece_bytes, 16 * transfer_piece_bytes));
}

}  // namespace

download_connection::download_connection(net::io_context& io, std::shared_ptr<mesk_output> record,
                                         download_connection_calls calls)
    : io_(io),
      calls_(std::move(calls)),
      // This device's own certificate: the sender serves only the device it offered to.
      tls_(peer_client_tls()),
      stream_(std::make_unique<tls_stream>(io, *tls_)),
      deadline_(io),
      record_(std::move(record)),
      uses_writer_(through_writer(calls_, *record_)),
      piece_(piece_size_for(*record_, uses_writer_)) {}

void download_connection::start(const tcp::endpoint& to, std::string body, std::string key,
                                std::vector<std::pair<std::string, std::string>> fields) {
    expected_key_ = std::move(key);
    to_ = to;
    endpoint_ = to.address().to_string() + ":" + std::to_string(to.port());
    fields_ = std::move(fields);
    start_reading(std::move(body));
    connect();
}

void download_connection::reuse(std::shared_ptr<mesk_output> record, std::string body) {
    record_ = std::move(record);
    reusable_ = false;
    reused_ = true;
    start_reading(std::move(body));
    send_request();
}

void download_connection::follow(std::shared_ptr<mesk_output> record, std::string body) {
    if (closed_ || follow_up_ || follow_up_dropped_) return;
    follow_up_ = std::move(record);
    prepare_request(requests_[current_request_ ^ 1U], *follow_up_, std::move(body));
    follow_up_waits_ = true;
    ask_follow_up_if_due();
}

// Behind the current request only, once that is out and its answer began as a 200, so
// that a sender that refuses the current file is asked nothing that would not be read;
// never beside another write.
void download_connection::ask_follow_up_if_due() {
    if (!follow_up_waits_ || writing_request_ || !request_out_ || !answer_began_) return;
    follow_up_waits_ = false;
    send_follow_up();
}

void download_connection::drop_follow() {
    if (!follow_up_) return;
    follow_up_.reset();
    follow_up_waits_ = false;
    follow_up_dropped_ = true;
}

// Readies the connection for the current record's answer, behind its request.
void download_connection::start_reading(std::string body) {
    uses_writer_ = through_writer(calls_, *record_);
    piece_.resize(piece_size_for(*record_, uses_writer_));
    write_failed_.reset();
    follow_up_dropped_ = false;
    answer_began_ = false;
    prepare_request(request(), *record_, std::move(body));
    parser_.emplace();
    filled_ = 0;
}

void download_connection::close() noexcept {
    if (closed_) return;
    closed_ = true;
    reusable_ = false;
    try {
        deadline_.cancel();
    } catch (const std::exception&) {
        // Its wait then ends on a closed connection, which it leaves as it is.
    }
    beast::error_code ignored;
    socket().close(ignored);
}

void download_connection::prepare_request(http::request<http::string_body>& request, const mesk_output& record,
                                          std::string body) {
    request = {};
    request.method(http::verb::post);
    request.target("/download/v1");
    request.version(11);
    request.set(http::field::host, record.peer_address);
    request.set(http::field::content_type, "text/plain");
    for (const auto& [name, value] : fields_) request.set(name, value);
    request.keep_alive(true);
    request.body() = std::move(body);
    request.prepare_payload();
}

void download_connection::connect() {
    if (!prepare_client_socket(socket(), to_)) {
        return net::post(io_, [self = shared_from_this()] { self->unreachable("no route"); });
    }
    // Only the connection itself has a deadline of its own, shorter than the
    // download's: a sender that takes the connection and then says nothing ends
    // as "timed out".
    deadline_.expires_after(calls_.no_data_timeout * 2 / 3);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
        // The connection attempt fails, and says so.
        beast::error_code ignored;
        if (!ec) self->socket().close(ignored);
    });
    socket().async_connect(to_, [self = shared_from_this()](beast::error_code ec) {
        self->deadline_.cancel();
        if (ec) return self->unreachable(ec.message());
        self->handshake();
    });
}

// A reused connection failed before its answer began: the sender closed it while it
// waited. The request goes again on a new connection, once.
bool download_connection::replaced_if_stale() {
    if (!reused_ || over()) return false;
    reused_ = false;
    beast::error_code ignored;
    socket().close(ignored);
    // A follow-up asked on the old connection is asked again behind the request.
    writing_request_ = false;
    request_out_ = false;
    follow_up_waits_ = follow_up_ != nullptr;
    stream_ = std::make_unique<tls_stream>(io_, *tls_);
    ++streams_made_;
    parser_.emplace();
    buffer_.clear();
    connect();
    return true;
}

void download_connection::unreachable(const std::string& why) {
    if (over()) return;
    log_error("download", "connect() failed: ", why);
    if (record_->error.empty()) {
        record_->error = transfer_error::could_not_connect;
        calls_.unreachable(record_->device);
    }
    end();
}

void download_connection::handshake() {
    if (tls_session_cache* sessions = calls_.sessions) sessions->offer(endpoint_, stream_->native_handle());
    stream_->async_handshake(net::ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
        if (self->over()) return;
        if (ec) return self->unreachable(ec.message());
        // Only the sender's own key: anyone else at its address is no sender.
        const std::string key = server_key_sha256(self->stream_->native_handle());
        if (key.empty() || key != self->expected_key_) {
            if (!self->expected_key_.empty() && self->calls_.key_changed) {
                self->calls_.key_changed(self->record_->device, self->record_->peer_address, key);
            }
            return self->unreachable("the server showed another key");
        }
        self->send_request();
    });
}

void download_connection::send_request() {
    request_out_ = false;
    writing_request_ = true;
    http::async_write(*stream_, request(), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->writing_request_ = false;
        if (self->over()) return;
        if (ec) return self->replaced_if_stale() ? void() : self->end_closed();
        self->request_out_ = true;
        self->ask_follow_up_if_due();
        self->read_header();
    });
}

// The follow-up's request goes out while the current answer is read. A failure here
// fails that read as well, which ends the current file and drops the follow-up.
void download_connection::send_follow_up() {
    writing_request_ = true;
    const unsigned slot = current_request_ ^ 1U;
    http::async_write(*stream_, requests_[slot],
                      [self = shared_from_this(), on = streams_made_, slot](beast::error_code ec, std::size_t) {
                          // The connection it went on was replaced: that one's news is no more.
                          if (on != self->streams_made_) return;
                          self->writing_request_ = false;
                          if (ec) return;
                          // Gone on already (see carry_on): the current request is out now,
                          // and a follow-up of its own goes behind it.
                          if (slot == self->current_request_) self->request_out_ = true;
                          self->ask_follow_up_if_due();
                      });
}

void download_connection::read_header() {
    parser_->body_limit(boost::none);
    // Room for a whole TLS record beside what is left over: reads are as large as the
    // buffer's free room, and small ones cost a call into TLS each.
    buffer_.reserve(4 * transfer_piece_bytes);
    http::async_read_header(*stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (self->over()) return self->close();
                                if (ec) return self->replaced_if_stale() ? void() : self->end_closed();
                                self->on_header();
                            });
}

// The current answer ended whole: the follow-up's answer comes next on this connection,
// its request sent already (or on its way). Should the sender have closed meanwhile,
// the request goes again on a new connection, as a reused one's does.
void download_connection::carry_on() {
    record_ = std::move(follow_up_);
    current_request_ ^= 1U;
    // Its request is out unless its write is still under way.
    request_out_ = !writing_request_;
    reused_ = true;
    answer_began_ = false;
    uses_writer_ = through_writer(calls_, *record_);
    piece_.resize(piece_size_for(*record_, uses_writer_));
    write_failed_.reset();
    parser_.emplace();
    filled_ = 0;
    read_header();
}

void download_connection::on_header() {
    reused_ = false;
    // The session tickets came before the answer.
    if (tls_session_cache* sessions = calls_.sessions) sessions->keep(endpoint_, stream_->native_handle());
    const unsigned status = parser_->get().result_int();
    if (status == 404 || status == 403) {
        record_->error = status == 404 ? transfer_error::remote_file_not_found : transfer_error::remote_file_paused;
        calls_.set_status(*record_, "error");
        return end();
    }
    if (status == 503 || status == 429 || status == 502 || status == 504) return end_later();
    // Only a 200 answer's body is ever written.
    if (status != 200) return end_closed(false);
    answer_began_ = true;
    ask_follow_up_if_due();
    last_hand_over_ms_ = now_ms();
    read_piece();
}

// Each read adds what arrived to the piece; the piece goes to the file when it is
// full, the body ends or hand_over_ms passed since the last one went. Every read
// counts as data for the time-out.
void download_connection::read_piece() {
    if (ending_) return end_after_writes(*ending_);
    if (parser_->is_done()) return end_after_writes(true);
    // Every piece is at the writer: the next read waits for one to come back.
    if (piece_.empty()) {
        waiting_for_piece_ = true;
        return;
    }
    parser_->get().body().data = piece_.data() + filled_;
    parser_->get().body().size = piece_.size() - filled_;
    http::async_read_some(*stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec == http::error::need_buffer) ec = {};
        self->filled_ = self->piece_.size() - self->parser_->get().body().size;
        const std::int64_t now = now_ms();
        self->record_->last_data_ms = now;
        if (self->ending_) return self->end_after_writes(*self->ending_);
        const bool flush = ec || self->filled_ == self->piece_.size() || self->parser_->is_done() ||
                           now - self->last_hand_over_ms_ >= hand_over_ms;
        if (flush && self->filled_ > 0) {
            self->last_hand_over_ms_ = now;
            const std::size_t n = std::exchange(self->filled_, 0);
            if (!self->take_piece(n)) return;
        }
        if (self->over()) return self->close();
        if (ec) return self->end_after_writes(false);
        self->read_piece();
    });
}

// false when the download ended (or ends once the writer is done) with this piece.
bool download_connection::take_piece(std::size_t n) {
    mesk_output& d = *record_;
    if (over()) {
        close();
        return false;
    }
    // Never past the file's size: what is more is no part of it.
    const std::uint64_t room = d.total_bytes - std::min(d.total_bytes, d.bytes_transferred + bytes_at_writer_);
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, room));
    const std::int64_t now = now_ms();
    const bool flush = now - d.last_flush_ms > flush_interval_ms;
    if (flush) d.last_flush_ms = now;
    if (uses_writer_ && wanted > 0) {
        hand_over(wanted, flush);
    } else {
        std::string failure;
        const std::uint32_t count = wanted > 0 ? d.write(piece_.data(), wanted, failure) : 0;
        if (flush && failure.empty()) d.flush(failure);
        if (!failure.empty()) set_error_once(d, failure);
        count_written(count);
        if (count != wanted || !failure.empty()) {
            // The disk's words, not the connection's.
            end_closed(false);
            return false;
        }
    }
    if (wanted != n) {
        end_after_writes(false, false);
        return false;
    }
    return true;
}

// The piece goes to the writer; the next is one that came back, or a new one while
// few are out.
void download_connection::hand_over(std::uint32_t length, bool flush) {
    if (at_writer_++ == 0) writing_.emplace(io_.get_executor());
    bytes_at_writer_ += length;
    if (!write_failed_) write_failed_ = std::make_shared<bool>(false);
    std::function<void()> job = [self = shared_from_this(), record = record_, failed = write_failed_,
                                 piece = std::move(piece_), length, flush]() mutable {
        std::string failure;
        // After a write that failed nothing more goes to the file: a later piece would
        // land where the missing bytes belong.
        std::uint32_t count = 0;
        if (!*failed) {
            count = record->write(piece.data(), length, failure);
            if (flush && failure.empty()) record->flush(failure);
        }
        *failed = *failed || count != length || !failure.empty();
        net::post(self->io_, [self, piece = std::move(piece), length, count, failure]() mutable {
            self->written(std::move(piece), length, count, failure);
        });
    };
    calls_.writer->write(record_->file_id, std::move(job));
    piece_.clear();
    if (!spare_.empty()) {
        piece_ = std::move(spare_.back());
        spare_.pop_back();
    } else if (at_writer_ < pieces_at_writer) {
        piece_.resize(writer_piece_bytes);
    }
}

// A piece came back from the writer.
void download_connection::written(std::vector<char> piece, std::uint32_t length, std::uint32_t count,
                                  const std::string& failure) {
    if (--at_writer_ == 0) writing_.reset();
    bytes_at_writer_ -= length;
    if (piece_.empty()) {
        piece_ = std::move(piece);
    } else {
        spare_.push_back(std::move(piece));
    }
    // Ended meanwhile from outside (a time-out, a stop): its outcome is told already.
    if (closed_) return;
    if (!failure.empty()) set_error_once(*record_, failure);
    count_written(count);
    if (count != length || !failure.empty()) return end_after_writes(false, false);
    if (ending_) return end_after_writes(*ending_);
    if (std::exchange(waiting_for_piece_, false)) read_piece();
}

void download_connection::count_written(std::uint32_t count) {
    mesk_output& d = *record_;
    d.bytes_transferred += count;
    const std::int64_t now = now_ms();
    d.last_data_ms = now;
    // A piece that ends the file is kept with its arrival.
    if (now - d.last_progress_ms > save_interval_ms && d.bytes_transferred < d.total_bytes) calls_.save_progress(d);
    if (now - d.last_progress_ms > progress_interval_ms) {
        d.last_progress_ms = now;
        calls_.report_progress(d);
    }
}

// The file ends once every piece handed over was written, so that what it holds is
// known; a failure on the way wins over an answer that ended whole, and one of the disk
// or the sender's body over one of the connection.
void download_connection::end_after_writes(bool whole, bool may_retry) {
    ending_ = ending_.value_or(true) && whole;
    ending_may_retry_ = ending_may_retry_ && may_retry;
    if (at_writer_ > 0) return;
    const bool ended_whole = *ending_;
    const bool retry = std::exchange(ending_may_retry_, true);
    ending_.reset();
    if (ended_whole) return end_whole();
    end_closed(retry);
}

void download_connection::end_closed(bool may_retry) {
    set_error_once(*record_, transfer_error::connection_closed);
    if (may_retry && record_->error == transfer_error::connection_closed) record_->may_retry = true;
    end();
}

// The sender asked for later: busy, or this device not yet proven at its address.
void download_connection::end_later() {
    set_error_once(*record_, transfer_error::remote_busy);
    record_->may_retry = true;
    end();
}

// The answer ended as its framing says: a kept-alive connection with nothing more
// in it waits for the sender's next file.
void download_connection::end_whole() {
    const bool whole = record_->bytes_transferred == record_->total_bytes;
    // With a file to follow, what is left in the buffer begins its answer.
    const bool follows = follow_up_ != nullptr;
    if (!parser_->keep_alive() || (buffer_.size() > 0 && !follows) || (!whole && !follows)) return end_closed();
    if (!whole) {
        // Short of its size, yet ended as its framing says: it is tried again, and the
        // connection goes on with the next answer, which the sender has sent already.
        set_error_once(*record_, transfer_error::connection_closed);
        if (record_->error == transfer_error::connection_closed) record_->may_retry = true;
    }
    record_->done = true;
    if (follows) {
        carry_on();
    } else {
        // An answer for a dropped follow-up may still come: nothing more is asked here.
        reusable_ = !follow_up_dropped_;
    }
    io_.stop();
}

// The download thread's loop ends the file at once.
void download_connection::end() {
    record_->done = true;
    close();
    io_.stop();
}

}  // namespace vandrel
