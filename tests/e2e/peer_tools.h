// What the hosts that speak to the target as peers share: a server at each of their
// addresses that answers pings at once with the id it speaks as, and requests of a file
// with the file served slowly; calls to the target's API from one address with one
// certificate, on a connection kept alive; the chats and offers they post; and the
// word an answer ends in, counted over a flood.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core_lib/foundation/json.h"
#include "core_lib/net/http/http_server.h"
#include "core_lib/net/http/io_manager.h"
#include "tests/e2e/tool_output.h"

namespace vandrel::testing {

// Requests to the target's API (port 45001) from the source, on one connection kept
// alive and made again whenever it breaks.
class api_client {
public:
    api_client(boost::asio::ssl::context& tls, std::string source, std::string target)
        : tls_(tls), source_(std::move(source)), target_(std::move(target)) {}

    // The answer's body; "" when there was none.
    std::string post(const std::string& endpoint, const std::string& body) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                return exchange(endpoint, body);
            } catch (const std::exception&) {
                stream_.reset();
            }
        }
        return "";
    }

    // One try, on the connection there is (or a new one); "" when no answer came.
    std::string post_once(const std::string& endpoint, const std::string& body) {
        try {
            return exchange(endpoint, body);
        } catch (const std::exception&) {
            stream_.reset();
            return "";
        }
    }

    void open() {
        using tcp = boost::asio::ip::tcp;
        buffer_.clear();
        stream_ = std::make_unique<boost::beast::ssl_stream<tcp::socket>>(io_, tls_);
        tcp::socket& socket = boost::beast::get_lowest_layer(*stream_);
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(boost::asio::ip::make_address(source_), 0));
        socket.connect(tcp::endpoint(boost::asio::ip::make_address(target_), 45001));
        stream_->handshake(boost::asio::ssl::stream_base::client);
    }

private:
    std::string exchange(const std::string& endpoint, const std::string& body) {
        namespace http = boost::beast::http;
        if (!stream_) open();
        http::request<http::string_body> request(http::verb::post, "/api/v1" + endpoint, 11);
        request.set(http::field::host, target_);
        request.set(http::field::content_type, "application/json");
        request.keep_alive(true);
        request.body() = body;
        request.prepare_payload();
        http::write(*stream_, request);
        http::response<http::string_body> response;
        http::read(*stream_, buffer_, response);
        if (!response.keep_alive()) stream_.reset();
        return response.body();
    }

    boost::asio::io_context io_;
    boost::asio::ssl::context& tls_;
    std::string source_;
    std::string target_;
    std::unique_ptr<boost::beast::ssl_stream<boost::asio::ip::tcp::socket>> stream_;
    boost::beast::flat_buffer buffer_;
};

// The rest of a file from an offset, a quarter of the rate every 250 ms, until it is
// all sent or `done`.
class slow_file : public body_source {
public:
    slow_file(std::uint64_t left, std::uint64_t rate, const std::atomic<bool>& done)
        : left_(left), piece_(std::max<std::uint64_t>(1, rate / 4)), done_(done) {}
    step next_piece(std::string& piece) override {
        if (left_ == 0) return step::end;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (done_) return step::abort;
        piece.assign(static_cast<std::size_t>(std::min(left_, piece_)), 'x');
        left_ -= piece.size();
        return step::piece;
    }

private:
    std::uint64_t left_;
    std::uint64_t piece_;
    const std::atomic<bool>& done_;
};

// "success", or the answer's error code ("" for none).
inline std::string reply_status(const std::string& answer) {
    std::string err;
    const Json reply = Json::parse(answer, err);
    if (reply["status"].string_value() == "success") return "success";
    return reply["error_code"].string_value();
}

// The answers of a flood, counted from every thread that posts.
struct flood_counts {
    std::atomic<long> taken{0}, busy{0}, other{0};
    void count(const std::string& status) { (status == "success" ? taken : status == "busy" ? busy : other)++; }
    // "flood TAKEN BUSY OTHER".
    std::string line() const {
        return "flood " + std::to_string(taken) + " " + std::to_string(busy) + " " + std::to_string(other);
    }
};

// A text chat from the sender to the receiver.
inline Json text_chat(const std::string& chat_id, const std::string& sender, const std::string& receiver,
                      const std::string& text) {
    return Json::object{{"id", chat_id}, {"sender", sender}, {"receiver", receiver}, {"type", "text"}, {"data", text}};
}

// One file of an offer: a file, never a folder.
inline Json file_entry(const std::string& id, const std::string& name, std::uint64_t bytes) {
    return Json::object{
        {"id", id}, {"filename", name}, {"filesize", std::to_string(bytes)}, {"fileurl", "x"}, {"isDirectory", "0"}};
}

// An offer of the files from the sender to the receiver (a "download" chat).
inline Json download_offer(const std::string& offer_id, const std::string& sender, const std::string& receiver,
                           const Json::array& files) {
    return Json::object{{"id", offer_id},
                        {"sender", sender},
                        {"receiver", receiver},
                        {"type", "download"},
                        {"data", Json::object{{"files", files}}}};
}

// A server on port 45001 at the address, with `workers` request workers; pings are
// answered on the network thread, so that a held or slow request delays none.
inline http_server_config peer_server(const std::string& address, std::shared_ptr<boost::asio::ssl::context> tls,
                                      unsigned workers) {
    http_server_config config;
    config.host = address;
    config.port = 45001;
    config.tls = std::move(tls);
    config.limits.workers = workers;
    config.at_once = [](const http_request& request) { return request.path == "/api/v1/ping"; };
    return config;
}

// A ping's answer: the host speaks as `id`.
inline http_answer ping_answer(const std::string& alias, const std::string& id) {
    return json_answer(
        Json::object{{"alias", alias}, {"remote_id", id}, {"status", "success"}, {"sys_info", "linux/host"}});
}

// A request of a file (its body's "file_id" and "offset"), printed as "fetch FILE_ID
// OFFSET" and answered with the rest of a file of `bytes` served as slow_file does, then
// the connection closed; `serve` false, with 404.
inline http_answer fetch_answer(const Json& body, std::uint64_t bytes, std::uint64_t rate,
                                const std::atomic<bool>& done, bool serve = true) {
    const std::string& file = body["file_id"].string_value();
    const std::uint64_t offset = std::stoull("0" + body["offset"].string_value());
    print("fetch " + file + " " + std::to_string(offset));
    http_answer answer;
    if (!serve) {
        answer.status = 404;
        return answer;
    }
    answer.rest = std::make_shared<slow_file>(bytes - std::min(bytes, offset), rate, done);
    answer.close = true;
    return answer;
}

// Starts the server on the manager; false, with why on standard error, when it cannot
// listen.
inline bool listen_on(io_manager& manager, http_server_config config) {
    const std::string address = config.host;
    std::string error;
    if (start_http_server(manager, std::move(config), error) == 0) {
        std::cerr << "cannot listen on " << address << ": " << error << "\n";
        return false;
    }
    return true;
}

}  // namespace vandrel::testing
