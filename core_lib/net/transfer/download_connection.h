// "/download/v1" requests to one sender, each tied to the record it was made for: once
// that record is done the connection stops reading for it, so no late piece reaches
// another file. Only a server that shows the sender's key is asked, only a 200 answer's
// body is written and never past the file's size; every other ending leaves its word in
// the record's `error`. An answer that ended whole on a kept-alive connection
// leaves the connection `reusable()` for the sender's next file, which then needs no new
// connection and handshake; a reused connection the sender closed meanwhile is replaced
// by a new one before anything of the answer came. The next piece is read only when the
// previous one is on its way to the disk: written at once, or handed to the writer (a
// file of more than one piece), which writes while the next pieces are read and
// decrypted, a few pieces ahead at most; a file ends only once every piece handed over
// was written. The sender's next file may follow: its request goes out behind the
// current one's once the current answer began as a 200, and once that answer ended as
// its framing says (whole, or short and to be tried again) the connection goes on with
// the next answer for it (any other ending drops it, never started). Runs on the
// io_context it is given, which it stops whenever its file ends, so that the download
// thread ends the file at once.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core_lib/net/transfer/output_stream.h"

namespace vandrel {

class piece_writer;
class tls_session_cache;

// What a download connection needs from the rest of the core.
struct download_connection_calls {
    // A file without data for this long ends ("timed out"); the connection attempt itself
    // gives up sooner.
    std::chrono::milliseconds no_data_timeout{30000};
    // TLS sessions kept by "ADDRESS:PORT" for the next handshake; null keeps none.
    tls_session_cache* sessions = nullptr;
    // One worker that writes pieces in the order given; null writes each piece at once.
    // It must outlive the io_context, which hears from it when a piece was written.
    piece_writer* writer = nullptr;
    // The sender's server could not be reached (or showed another key).
    std::function<void(const std::string& device)> unreachable;
    // The sender's address answered with `key`, not the sender's pinned one. Runs on
    // the connection's network thread.
    std::function<void(const std::string& device, const std::string& address, const std::string& key)> key_changed;
    // The file's status in the store.
    std::function<void(const mesk_output& download, const std::string& status)> set_status;
    // The position reached, kept for a later attempt.
    std::function<void(const mesk_output& download)> save_progress;
    // A progress record for the interface.
    std::function<void(const mesk_output& download)> report_progress;
};

class download_connection : public std::enable_shared_from_this<download_connection> {
public:
    download_connection(boost::asio::io_context& io, std::shared_ptr<mesk_output> record,
                        download_connection_calls calls);

    // `key` is the one the server must show; the extra fields go out only after it did.
    void start(const boost::asio::ip::tcp::endpoint& to, std::string body, std::string key,
               std::vector<std::pair<std::string, std::string>> fields);

    // Whether this connection goes to that sender's server under that key.
    bool goes_to(const boost::asio::ip::tcp::endpoint& to, const std::string& key) const {
        return to == to_ && key == expected_key_;
    }
    bool reusable() const { return reusable_ && !closed_; }

    // The next file's request on this connection, for `record`.
    void reuse(std::shared_ptr<mesk_output> record, std::string body);
    // The request for `record`, sent now behind the current one's; its answer is read
    // once the current one ended whole. At most one follows at a time.
    void follow(std::shared_ptr<mesk_output> record, std::string body);
    // The file that was to follow does not (its download was stopped): its answer, if it
    // comes, is not read, and the connection is not kept after the current one.
    void drop_follow();
    // Whether the connection now reads the answer for that record (a file that followed
    // goes on here once the one before it ended whole).
    bool carries(const mesk_output& record) const { return !closed_ && record_.get() == &record; }

    void close() noexcept;

private:
    using tls_stream = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;

    boost::asio::ip::tcp::socket& socket() { return boost::beast::get_lowest_layer(*stream_); }
    bool over() const { return closed_ || record_->done; }

    boost::beast::http::request<boost::beast::http::string_body>& request() { return requests_[current_request_]; }
    void prepare_request(boost::beast::http::request<boost::beast::http::string_body>& request,
                         const mesk_output& record, std::string body);
    void start_reading(std::string body);
    void connect();
    bool replaced_if_stale();
    void unreachable(const std::string& why);
    void handshake();
    void send_request();
    void ask_follow_up_if_due();
    void send_follow_up();
    void read_header();
    void carry_on();
    void on_header();
    void read_piece();
    bool take_piece(std::size_t n);
    void hand_over(std::uint32_t length, bool flush);
    void written(std::vector<char> piece, std::uint32_t length, std::uint32_t count, const std::string& failure);
    void count_written(std::uint32_t count);
    // "connection_closed", unless the file already has its word; `may_retry` when the
    // connection broke rather than the sender or the disk refused.
    void end_closed(bool may_retry = true);
    void end_later();
    void end_whole();
    void end_after_writes(bool whole, bool may_retry = true);
    void end();

    boost::asio::io_context& io_;
    download_connection_calls calls_;
    std::shared_ptr<boost::asio::ssl::context> tls_;  // held while its streams live
    boost::asio::ip::tcp::endpoint to_;
    std::string endpoint_;  // "ADDRESS:PORT", the key of its TLS session
    std::unique_ptr<tls_stream> stream_;
    unsigned streams_made_ = 1;  // told apart: a late word of a replaced one is not this one's
    boost::asio::steady_timer deadline_;
    std::shared_ptr<mesk_output> record_;
    bool uses_writer_ = false;  // the record's pieces go through calls_.writer
    std::vector<std::pair<std::string, std::string>> fields_;
    // The current file's request, and the one of the file that follows it.
    std::array<boost::beast::http::request<boost::beast::http::string_body>, 2> requests_;
    unsigned current_request_ = 0;
    std::shared_ptr<mesk_output> follow_up_;  // the record whose request follows
    bool writing_request_ = false;            // a request is on its way out
    bool request_out_ = false;                // the current file's request is out
    bool follow_up_waits_ = false;            // its request goes out after the one on its way
    bool follow_up_dropped_ = false;          // an answer for no record may still come
    bool answer_began_ = false;               // the current answer's header said 200
    std::optional<boost::beast::http::response_parser<boost::beast::http::buffer_body>> parser_;
    boost::beast::flat_buffer buffer_;
    std::vector<char> piece_;               // being filled; empty while none is free
    std::vector<std::vector<char>> spare_;  // pieces back from the writer
    std::size_t filled_ = 0;                // of piece_, not yet written
    std::int64_t last_hand_over_ms_ = 0;    // when piece_ last went to the file
    unsigned at_writer_ = 0;                // pieces handed over, not yet written
    std::uint64_t bytes_at_writer_ = 0;     // their bytes
    bool waiting_for_piece_ = false;        // the next read waits for a piece to come back
    std::optional<bool> ending_;            // the file ends (whole or not) once all is written
    bool ending_may_retry_ = true;          // and, if not whole, may be tried again
    // Set by the writer when a write of the current file fell short; touched by the
    // writer only.
    std::shared_ptr<bool> write_failed_;
    // Keeps the io_context running while pieces are at the writer and nothing else waits.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> writing_;
    std::string expected_key_;
    bool closed_ = false;
    bool reusable_ = false;  // the last answer ended whole and the connection stays
    bool reused_ = false;    // this request went on a kept connection; no answer yet
};

// A download connection in the hands of one owner, closed when the owner lets go of it
// without handing it on: whatever ends the owner, an exception too, the connection
// reads no more for it.
class held_connection {
public:
    held_connection() = default;
    explicit held_connection(std::shared_ptr<download_connection> connection) : connection_(std::move(connection)) {}
    held_connection(held_connection&& other) noexcept : connection_(std::move(other.connection_)) {}
    held_connection& operator=(held_connection&& other) noexcept {
        if (this != &other) {
            close();
            connection_ = std::move(other.connection_);
        }
        return *this;
    }
    held_connection(const held_connection&) = delete;
    held_connection& operator=(const held_connection&) = delete;
    ~held_connection() { close(); }

    download_connection* operator->() const { return connection_.get(); }
    explicit operator bool() const { return connection_ != nullptr; }
    void close() noexcept {
        if (connection_) connection_->close();
        connection_.reset();
    }

private:
    std::shared_ptr<download_connection> connection_;
};

}  // namespace vandrel
