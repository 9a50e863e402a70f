#include "core_lib/net/transfer/download_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/file_names.h"
#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/net/http/https_client.h"
#include "core_lib/net/http/tls_context.h"
#include "core_lib/net/http/tls_sessions.h"
#include "core_lib/net/net_state.h"
#include "core_lib/net/peers/peer_address.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/peers/self_calls.h"
#include "core_lib/net/transfer/disk_room.h"
#include "core_lib/net/transfer/input_stream.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/progress.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::int64_t idle_recheck_ms = 15000;
constexpr std::int64_t progress_interval_ms = 2000;
constexpr std::int64_t flush_interval_ms = 30000;
constexpr std::int64_t save_interval_ms = 30000;
constexpr auto idle_wait = std::chrono::milliseconds(50);
// What has arrived goes to the file at least this often, so that progress, the rate
// window and what a given-up file keeps follow a slow sender as well as a fast one.
constexpr std::int64_t hand_over_ms = 100;

std::uint64_t decimal_or_zero(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// No data for this long ends a file; its start counts as data.
std::int64_t no_data_timeout_ms() {
    const net_state* net = current_net::find();
    return net != nullptr ? net->config.download_timeout.count() : 30000;
}

void set_status(const mesk_output& d, const std::string& status) {
    db_set_file_received_status(d.file_id, d.chat_id, status);
}

void post_error(const mesk_output& d) {
    send_to_ui(
        Json(Json::object{
                 {"action", "download_error"}, {"file_id", d.file_id}, {"chat_id", d.chat_id}, {"error", d.error}})
            .dump());
}

void set_error_once(mesk_output& d, const std::string& word) {
    if (d.error.empty()) d.error = word;
}

net::ssl::context& client_context() {
    // Never destroyed: a download may still end on its thread while the process exits.
    static auto* context = new std::shared_ptr<net::ssl::context>(make_client_tls_context());
    return **context;
}

// What one write to the file takes: up to many TLS records, so that on a fast link each
// write and progress check serves a quarter of a MiB; no more than the file still needs.
std::size_t piece_size_for(const mesk_output& d) {
    const std::uint64_t left = d.total_bytes - std::min(d.total_bytes, d.bytes_transferred);
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, transfer_piece_bytes, 16 * transfer_piece_bytes));
}

// "/download/v1" requests to one sender, each tied to the record it was made for: once
// that record is done the connection stops reading for it, so no late piece reaches
// another file. An answer that ended whole on a kept-alive connection leaves the
// connection `reusable()` for the sender's next file, which then needs no new connection
// and handshake; a reused connection the sender closed meanwhile is replaced by a new
// one before anything of the answer came. The next piece is read only when the previous
// one is on its way to the disk.
class download_connection : public std::enable_shared_from_this<download_connection> {
public:
    download_connection(net::io_context& io, std::shared_ptr<winrt_file_output> record)
        : io_(io),
          stream_(std::make_unique<tls_stream>(io, client_context())),
          deadline_(io),
          record_(std::move(record)) {}

    // `key` is the one the server must show; the extra fields go out only after it did.
    void start(const tcp::endpoint& to, std::string body, std::string key,
               std::vector<std::pair<std::string, std::string>> fields) {
        expected_key_ = std::move(key);
        to_ = to;
        endpoint_ = to.address().to_string() + ":" + std::to_string(to.port());
        fields_ = std::move(fields);
        prepare_request(std::move(body));
        connect();
    }

    // Whether this connection goes to that sender's server under that key.
    bool goes_to(const tcp::endpoint& to, const std::string& key) const { return to == to_ && key == expected_key_; }
    bool reusable() const { return reusable_ && !closed_; }

    // The next file's request on this connection, for `record`.
    void reuse(std::shared_ptr<winrt_file_output> record, std::string body) {
        record_ = std::move(record);
        reusable_ = false;
        reused_ = true;
        piece_.resize(piece_size_for(*record_));
        prepare_request(std::move(body));
        send_request();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        reusable_ = false;
        deadline_.cancel();
        beast::error_code ignored;
        socket().close(ignored);
    }

private:
    using tls_stream = beast::ssl_stream<tcp::socket>;

    tcp::socket& socket() { return beast::get_lowest_layer(*stream_); }
    bool over() const { return closed_ || record_->done; }

    void prepare_request(std::string body) {
        request_ = {};
        request_.method(http::verb::post);
        request_.target("/download/v1");
        request_.version(11);
        request_.set(http::field::host, record_->peer_address);
        request_.set(http::field::content_type, "text/plain");
        for (const auto& [name, value] : fields_) request_.set(name, value);
        request_.keep_alive(true);
        request_.body() = std::move(body);
        request_.prepare_payload();
        parser_.emplace();
        filled_ = 0;
    }

    void connect() {
        if (!prepare_client_socket(socket(), to_)) {
            return net::post(io_, [self = shared_from_this()] { self->unreachable("no route"); });
        }
        // Only the connection itself has a deadline of its own, shorter than the
        // download's: a sender that takes the connection and then says nothing ends
        // as "timed out".
        deadline_.expires_after(std::chrono::milliseconds(no_data_timeout_ms() * 2 / 3));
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
    bool replaced_if_stale() {
        if (!reused_ || over()) return false;
        reused_ = false;
        beast::error_code ignored;
        socket().close(ignored);
        stream_ = std::make_unique<tls_stream>(io_, client_context());
        parser_.emplace();
        buffer_.clear();
        connect();
        return true;
    }

    void unreachable(const std::string& why) {
        if (over()) return;
        std::cerr << "download connect() failed: " << why << "\n";
        if (record_->error.empty()) {
            record_->error = "could_not_connect";
            notify_peers_updated(record_->device);
        }
        end();
    }

    void handshake() {
        if (tls_session_cache* sessions = current_tls_sessions()) sessions->offer(endpoint_, stream_->native_handle());
        stream_->async_handshake(net::ssl::stream_base::client, [self = shared_from_this()](beast::error_code ec) {
            if (self->over()) return;
            if (ec) return self->unreachable(ec.message());
            // Only the sender's own key: anyone else at its address is no sender.
            const std::string key = server_key_sha256(self->stream_->native_handle());
            if (key.empty() || key != self->expected_key_) {
                return self->unreachable("the server showed another key");
            }
            self->send_request();
        });
    }

    void send_request() {
        http::async_write(*stream_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (self->over()) return;
            if (ec) return self->replaced_if_stale() ? void() : self->end_closed();
            self->parser_->body_limit(boost::none);
            // Room for a whole TLS record beside what is left over: reads are as large
            // as the buffer's free room, and small ones cost a call into TLS each.
            self->buffer_.reserve(4 * transfer_piece_bytes);
            http::async_read_header(*self->stream_, self->buffer_, *self->parser_,
                                    [self](beast::error_code read_error, std::size_t) {
                                        if (self->over()) return self->close();
                                        if (read_error) return self->replaced_if_stale() ? void() : self->end_closed();
                                        self->on_header();
                                    });
        });
    }

    void on_header() {
        reused_ = false;
        // The session tickets came before the answer.
        if (tls_session_cache* sessions = current_tls_sessions()) sessions->keep(endpoint_, stream_->native_handle());
        const unsigned status = parser_->get().result_int();
        if (status == 404 || status == 403) {
            record_->error = status == 404 ? "remote_file_not_found" : "remote_file_paused";
            set_status(*record_, "error");
            return end();
        }
        // Only a 200 answer's body is ever written.
        if (status != 200) return end_closed();
        last_hand_over_ms_ = now_ms();
        read_piece();
    }

    // Each read adds what arrived to the piece; the piece goes to the file when it is
    // full, the body ends or hand_over_ms passed since the last one went. Every read
    // counts as data for the time-out.
    void read_piece() {
        if (parser_->is_done()) return end_whole();
        parser_->get().body().data = piece_.data() + filled_;
        parser_->get().body().size = piece_.size() - filled_;
        http::async_read_some(
            *stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec == http::error::need_buffer) ec = {};
                self->filled_ = self->piece_.size() - self->parser_->get().body().size;
                const std::int64_t now = now_ms();
                self->record_->last_data_ms = now;
                const bool flush = ec || self->filled_ == self->piece_.size() || self->parser_->is_done() ||
                                   now - self->last_hand_over_ms_ >= hand_over_ms;
                if (flush && self->filled_ > 0) {
                    self->last_hand_over_ms_ = now;
                    const std::size_t n = std::exchange(self->filled_, 0);
                    if (!self->take_piece(n)) return;
                }
                if (self->over()) return self->close();
                if (ec) return self->end_closed();
                self->read_piece();
            });
    }

    // false when the download ended with this piece.
    bool take_piece(std::size_t n) {
        mesk_output& d = *record_;
        if (over()) {
            close();
            return false;
        }
        // Never past the file's size: what is more is no part of it.
        const std::uint64_t room = d.total_bytes - std::min(d.total_bytes, d.bytes_transferred);
        const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, room));
        const std::uint32_t written = wanted > 0 ? d.write(piece_.data(), wanted) : 0;
        d.bytes_transferred += written;
        const std::int64_t now = now_ms();
        if (now - d.last_flush_ms > flush_interval_ms) {
            d.flush();
            d.last_flush_ms = now;
        }
        d.last_data_ms = now;
        if (now - d.last_progress_ms > save_interval_ms)
            db_set_file_to_receive_progress(d.bytes_transferred, d.file_id);
        if (now - d.last_progress_ms > progress_interval_ms) {
            d.last_progress_ms = now;
            send_to_ui(download_progress_record(d));
        }
        if (written != n) {
            end_closed();
            return false;
        }
        return true;
    }

    void end_closed() {
        set_error_once(*record_, "connection_closed");
        end();
    }

    // The answer ended as its framing says: a kept-alive connection with nothing more
    // in it waits for the sender's next file.
    void end_whole() {
        const bool whole = record_->bytes_transferred == record_->total_bytes;
        if (!whole || !parser_->keep_alive() || buffer_.size() > 0) return end_closed();
        record_->done = true;
        reusable_ = true;
        io_.stop();
    }

    // The download thread's loop ends the file at once.
    void end() {
        record_->done = true;
        close();
        io_.stop();
    }

    net::io_context& io_;
    tcp::endpoint to_;
    std::string endpoint_;  // "ADDRESS:PORT", the key of its TLS session
    std::unique_ptr<tls_stream> stream_;
    net::steady_timer deadline_;
    std::shared_ptr<winrt_file_output> record_;
    std::vector<std::pair<std::string, std::string>> fields_;
    http::request<http::string_body> request_;
    std::optional<http::response_parser<http::buffer_body>> parser_;
    beast::flat_buffer buffer_;
    std::vector<char> piece_ = std::vector<char>(piece_size_for(*record_));
    std::size_t filled_ = 0;              // of piece_, not yet written
    std::int64_t last_hand_over_ms_ = 0;  // when piece_ last went to the file
    std::string expected_key_;
    bool closed_ = false;
    bool reusable_ = false;  // the last answer ended whole and the connection stays
    bool reused_ = false;    // this request went on a kept connection; no answer yet
};

// Whole files wait in a batch this large at most, and this long after the first, so that
// many small files share one sync; a file alone is placed at once.
constexpr std::size_t batch_files = 64;
constexpr std::int64_t batch_hold_ms = 200;

// Puts the whole files on disk under their final names and records the outcomes, the
// arrivals in one transaction and one word to their senders.
void complete_files(const std::vector<std::shared_ptr<winrt_file_output>>& files) {
    if (files.empty()) return;
    std::vector<winrt_file_output*> outputs;
    outputs.reserve(files.size());
    for (const auto& f : files) outputs.push_back(f.get());
    const std::vector<bool> arrived = complete_whole_files(outputs);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (arrived[i]) continue;
        show_toast("rename error", files[i]->filepath);
        set_status(*files[i], "error");
    }
    if (std::find(arrived.begin(), arrived.end(), true) != arrived.end()) trigger_resend();
}

// A few files at once, one per sender, so a slow sender holds up no other.
constexpr std::size_t download_slots = 3;

std::uint64_t min_rate_bytes_per_s() {
    const net_state* net = current_net::find();
    return net != nullptr ? net->config.download_min_rate : 4096;
}

// One file being fetched and its connection.
struct running_file {
    std::shared_ptr<winrt_file_output> record = std::make_shared<winrt_file_output>();
    std::shared_ptr<download_connection> connection;
    std::string sender;
    // The start of the file ended it and told what there was to tell.
    bool settled_at_start = false;
    // The bytes held when the current rate window began, and when.
    std::uint64_t window_bytes = 0;
    std::int64_t window_start_ms = 0;
    // The bytes the store held for the file when it started.
    std::uint64_t stored_bytes = 0;

    void end_connection() {
        if (connection) connection->close();
        connection.reset();
    }
};

// The download thread's state: the running files, all on one io_context.
struct downloader {
    net::io_context io;
    net::executor_work_guard<net::io_context::executor_type> work = net::make_work_guard(io);
    std::vector<running_file> running;
    // The sender whose file started last: the next look begins after it.
    std::string last_sender;
    // Whole files not yet placed, and since when the first waits.
    std::vector<std::shared_ptr<winrt_file_output>> whole;
    std::int64_t whole_since_ms = 0;
    // By sender: the connection whose answer just ended whole, for the sender's next
    // file in the same pass; closed when the pass has none.
    std::map<std::string, std::shared_ptr<download_connection>> kept;
    // By download: its totals, read once and grown by each of its files that ends, so a
    // download of many files is not summed again for each; read again once a batch is
    // placed or the queue changed.
    std::map<std::string, transfer_totals> totals;

    void end_connections() {
        for (running_file& f : running) f.end_connection();
        end_kept();
    }
    void end_kept() {
        for (auto& entry : kept) entry.second->close();
        kept.clear();
    }
    bool has_room() const { return running.size() < download_slots; }

    void start_file_download(running_file& f, const std::string& file_id, const std::string& download_id);
    // Ends a running file that has had no data, or too little, for too long, or whose
    // download the user stopped, also while no piece arrives.
    void check_running(running_file& f, const std::vector<std::string>& stops) const;
    // Records the outcome of a file that ended; a whole one joins the batch.
    void settle(running_file& f);
    // Places the batch when it is full, old enough, `now` or nothing else runs.
    void place_batch(bool now);
    // Starts the next file of each sender with none running, while there is room.
    void start_next_files();
    void pass(bool look_at_queue);
    // Bytes the running files other than `f` still have to write.
    std::uint64_t still_to_write(const running_file& f) const;
};

std::uint64_t downloader::still_to_write(const running_file& f) const {
    std::uint64_t sum = 0;
    for (const running_file& other : running) {
        const mesk_output& d = *other.record;
        if (&other == &f || d.done) continue;
        sum += d.total_bytes - std::min(d.total_bytes, d.bytes_transferred);
    }
    return sum;
}

void downloader::start_file_download(running_file& f, const std::string& file_id, const std::string& download_id) {
    winrt_file_output& d = *f.record;
    const Json file = db_get_file_to_receive(file_id);
    f.settled_at_start = false;
    d.file_id = file_id;
    d.chat_id = download_id;
    if (!file["filename"].is_string()) {
        set_status(d, "error");
        d.done = true;
        f.settled_at_start = true;
        return;
    }
    d.filepath = file["filename"].string_value();
    d.device = file["sender"].string_value();
    d.peer_address = get_peer_ip(d.device);
    d.total_bytes = decimal_or_zero(file["filesize"].string_value());
    d.done = false;

    // Only the store says a file arrived (complete files are never queued again): a file
    // of the same name and size in the folder is some other file, kept where it is.
    d.bytes_transferred = 0;
    auto known = totals.find(download_id);
    if (known == totals.end()) known = totals.emplace(download_id, db_get_download_totals(download_id)).first;
    f.stored_bytes = db_get_file_to_receive_progress(file_id);
    d.other_files = progress_of_others(known->second, f.stored_bytes);
    d.last_progress_ms = 0;
    d.last_flush_ms = d.last_data_ms = now_ms();

    // The store before the interface: whoever hears of the error finds it stored.
    const auto fail = [&f, &d](const std::string& word, const char* status) {
        set_error_once(d, word);
        if (status) set_status(d, status);
        post_error(d);
        d.done = true;
        f.settled_at_start = true;
    };
    // Under its name already, whole, from before a kill: it arrives as it is, also while
    // its sender is away.
    if (d.adopt_placed()) {
        d.bytes_transferred = d.total_bytes;
        d.done = true;
        return;
    }
    if (d.peer_address.empty()) {
        d.error = "DEVICE_NOT_CONNECTED";
        return fail(d.error, nullptr);
    }
    const std::string partial = d.partial_path();
    if (!d.create()) return fail("unknown open file error", "error");
    std::optional<std::uint64_t> offset = d.size();
    if (!offset) return fail("could not get filesize for " + partial, "error");
    // Bytes of a larger file are no part of this one: it starts again from its first byte.
    if (*offset > d.total_bytes) {
        if (!d.discard()) return fail("unknown delete error", "error");
        if (!d.create()) return fail("unknown file open error", "error");
        offset = d.size();
        if (!offset) return fail("could not get filesize for " + partial, "error");
    }
    // Not started when what it and the other running files still need would leave the
    // disk too little; "/download_file" takes it up again once there is room.
    if (const std::optional<disk_space> space = disk_space_at(partial)) {
        const std::string problem = room_problem(*space, d.total_bytes - *offset + still_to_write(f));
        if (!problem.empty()) return fail(problem, "error");
    }
    d.bytes_transferred = *offset;
    f.window_bytes = *offset;
    f.window_start_ms = now_ms();

    boost::system::error_code ec;
    std::string literal = d.peer_address;
    if (literal.size() > 2 && literal.front() == '[') literal = literal.substr(1, literal.size() - 2);
    const net::ip::address address = net::ip::make_address(literal, ec);
    if (ec) return fail("DEVICE_NOT_CONNECTED", "error");
    const Json body(Json::object{{"chat_id", download_id}, {"file_id", file_id}, {"offset", std::to_string(*offset)}});
    // This device as its own sender (the self test's loop-back): its own server and key.
    const bool own = is_own_device(d.device);
    if (own && d.peer_address != own_loopback_address()) return fail("DEVICE_NOT_CONNECTED", "error");
    const std::uint16_t port = own ? own_rest_port() : current_net::get().peer_port.load();
    std::string key = own ? own_key_sha256() : db_get_device_key(d.device);
    const tcp::endpoint to(address, port);
    if (const auto found = kept.find(d.device); found != kept.end()) {
        std::shared_ptr<download_connection> connection = std::move(found->second);
        kept.erase(found);
        if (connection->reusable() && connection->goes_to(to, key)) {
            f.connection = std::move(connection);
            f.connection->reuse(f.record, body.dump());
            return;
        }
        connection->close();
    }
    f.connection = std::make_shared<download_connection>(io, f.record);
    f.connection->start(to, body.dump(), std::move(key),
                        own ? self_call_fields() : std::vector<std::pair<std::string, std::string>>());
}

void downloader::check_running(running_file& f, const std::vector<std::string>& stops) const {
    mesk_output& d = *f.record;
    if (d.done) return;
    const std::int64_t now = now_ms();
    const std::int64_t window_ms = no_data_timeout_ms();
    bool too_slow = false;
    if (now - f.window_start_ms >= window_ms) {
        const std::uint64_t got = d.bytes_transferred - std::min(d.bytes_transferred, f.window_bytes);
        too_slow = got * 1000 < min_rate_bytes_per_s() * static_cast<std::uint64_t>(window_ms);
        f.window_bytes = d.bytes_transferred;
        f.window_start_ms = now;
    }
    if (now - d.last_data_ms > window_ms || too_slow) {
        d.error = "timed out";
    } else if (std::find(stops.begin(), stops.end(), d.chat_id) != stops.end()) {
        d.error = "stopped_by_user";
    } else {
        return;
    }
    set_status(d, "error");
    d.done = true;
    f.end_connection();
}

void downloader::settle(running_file& f) {
    winrt_file_output& d = *f.record;
    const bool arrived = !f.settled_at_start && d.bytes_transferred == d.total_bytes;
    if (arrived && f.connection && f.connection->reusable()) {
        kept[d.device] = std::move(f.connection);
    } else {
        f.end_connection();
    }
    if (f.settled_at_start) return;
    const auto known = totals.find(d.chat_id);
    if (known != totals.end()) {
        std::uint64_t& bytes = known->second.bytes;
        bytes = bytes - std::min(bytes, f.stored_bytes) + d.bytes_transferred;
    }
    send_to_ui(download_progress_record(d));
    if (arrived) {
        // Its position is stored with its arrival.
        if (whole.empty()) whole_since_ms = now_ms();
        whole.push_back(f.record);
        return;
    }
    db_set_file_to_receive_progress(d.bytes_transferred, d.file_id);
    // A part of a file reaches the disk only for a later attempt.
    d.flush();
    set_status(d, "error");
    set_error_once(d, "unknown error");
    post_error(d);
}

void downloader::place_batch(bool now) {
    if (whole.empty()) return;
    if (!now && whole.size() < batch_files && !running.empty() && now_ms() - whole_since_ms < batch_hold_ms) return;
    // Taken first: a failing store places no file twice.
    const std::vector<std::shared_ptr<winrt_file_output>> files = std::move(whole);
    whole.clear();
    complete_files(files);
    totals.clear();
}

void downloader::start_next_files() {
    std::vector<std::string> peers = transfer_peer_ids();
    std::sort(peers.begin(), peers.end());
    // Round robin: the senders after the one that started last come first.
    const auto after = std::upper_bound(peers.begin(), peers.end(), last_sender);
    std::rotate(peers.begin(), after, peers.end());
    for (const std::string& peer : peers) {
        if (!has_room() || core_stopping()) break;
        const bool busy =
            std::any_of(running.begin(), running.end(), [&](const running_file& f) { return f.sender == peer; });
        if (busy) continue;
        std::vector<std::string> held;
        for (const auto& w : whole) {
            if (w->device == peer) held.push_back(w->file_id);
        }
        const Json next = db_get_next_queued_file_to_receive(peer, held);
        if (!next["file_id"].is_string() || next["file_id"].string_value().empty()) continue;
        running.emplace_back();
        running.back().sender = peer;
        last_sender = peer;
        start_file_download(running.back(), next["file_id"].string_value(), next["download_id"].string_value());
    }
}

void downloader::pass(bool look_at_queue) {
    if (core_stopping()) return;
    // A stop is for what runs (or is queued: those the store marked) when it is given;
    // taken here whether or not anything of it runs, so it never ends a later fetch.
    const std::vector<std::string> stops = stopped_download_id().take_all();
    if (look_at_queue) totals.clear();
    bool ended = false;
    for (auto it = running.begin(); it != running.end();) {
        check_running(*it, stops);
        if (!it->record->done) {
            ++it;
            continue;
        }
        // Erased first: a failing store leaves no file running twice.
        running_file f = std::move(*it);
        it = running.erase(it);
        ended = true;
        settle(f);
    }
    // A file that ended makes way for the next at once.
    if (ended || look_at_queue) start_next_files();
    end_kept();
    place_batch(false);
}

}  // namespace

std::string download_progress_record(const mesk_output& d) {
    return Json(Json::object{{"action", "update_bytes_transferred"},
                             {"file_id", d.file_id},
                             {"chat_id", d.chat_id},
                             {"bytes_transferred", std::to_string(d.bytes_transferred)},
                             {"total_bytes", std::to_string(d.total_bytes)},
                             {"device", d.device},
                             {"filepath", d.filepath},
                             {"other_files", d.other_files}})
        .dump();
}

void download_loop() {
    downloader state;
    std::int64_t idle_mark = 0;
    while (!core_stopping()) {
        const std::int64_t now = now_ms();
        if (state.running.empty() && now - idle_mark > idle_recheck_ms) {
            set_downloads_pending(true);
            idle_mark = now;
        }
        // A pass that fails (the store, say) is told and the loop goes on.
        bool failed = false;
        try {
            // The flag is taken before the look, so a file stored during it is seen at
            // the next pass; with every slot taken it waits for one to free.
            state.pass(state.has_room() && take_downloads_pending());
        } catch (const std::exception& e) {
            std::cerr << "download pass failed: " << e.what() << "\n";
            failed = true;
        }
        if (state.running.empty() && !failed) {
            // Idle: asleep until a download is queued, the next look or a stop.
            const std::int64_t left = std::max<std::int64_t>(idle_recheck_ms - (now_ms() - idle_mark), 1);
            wait_downloads_pending(std::chrono::milliseconds(left), core_stopping);
            continue;
        }
        state.io.restart();
        state.io.run_for(idle_wait);
    }
    state.end_connections();
    // What arrived whole is placed before the core goes.
    try {
        state.place_batch(true);
    } catch (const std::exception& e) {
        std::cerr << "placing received files failed: " << e.what() << "\n";
    }
    state.work.reset();
    state.io.restart();
    state.io.run_for(std::chrono::milliseconds(100));
}

void start_download_thread() { current_net::get().threads.start("mesk-download", download_loop); }

}  // namespace vandrel
