// What the hosts that speak to the target as proven peers share: calls to the target's
// API from one address with one certificate, on a connection kept alive; a file served
// slowly; and the word an answer ends in.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

}  // namespace vandrel::testing
