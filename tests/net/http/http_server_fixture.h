// What the HTTP server suites share: body sources for streamed answers, a server on an
// ephemeral port of 127.0.0.1 whose "/stream/..." paths answer with streamed bodies,
// the same server on TLS with tight limits for hostile input, and a server that holds
// 127.0.0.2 for proven, with requests that wait for a worker or are answered at once.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core_lib/net/http/http_server.h"
#include "core_lib/net/http/io_manager.h"
#include "core_lib/net/http/tls_context.h"
#include "tests/support/net_test_support.h"

namespace vandrel::testing {

using namespace std::chrono_literals;
using test::http_reply;
using test::test_connection;

// Gives `count` pieces of `size` bytes ("a", "b", ...), then ends or aborts; counts its
// calls. A count of -1 never ends.
class counting_source : public body_source {
public:
    counting_source(int pieces, std::size_t piece_size, bool abort, std::atomic<int>& call_count)
        : count(pieces), size(piece_size), abort_at_end(abort), calls(call_count) {}
    step next_piece(std::string& piece) override {
        int n = ++calls;
        if (count >= 0 && n > count) return abort_at_end ? step::abort : step::end;
        piece.assign(size, static_cast<char>('a' + (n - 1) % 26));
        return step::piece;
    }

private:
    int count;
    std::size_t size;
    bool abort_at_end;
    std::atomic<int>& calls;
};

// The rest of a file: offered whole to a plain connection, else read in pieces of 4096
// bytes; counts the pieces asked for.
class file_source : public body_source {
public:
    file_source(const std::string& path, std::atomic<int>& call_count)
        : descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), calls(call_count) {}
    ~file_source() override {
        if (descriptor >= 0) ::close(descriptor);
    }
    file_source(const file_source&) = delete;
    file_source& operator=(const file_source&) = delete;
    step next_piece(std::string& piece) override {
        ++calls;
        piece.resize(4096);
        const ssize_t n = ::read(descriptor, piece.data(), piece.size());
        piece.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return piece.empty() ? step::end : step::piece;
    }
    std::optional<file_span> rest_as_file() override {
        struct stat info {};
        if (::fstat(descriptor, &info) != 0) return std::nullopt;
        const off_t at = ::lseek(descriptor, 0, SEEK_CUR);
        return file_span{descriptor, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(info.st_size - at)};
    }

private:
    int descriptor;
    std::atomic<int>& calls;
};

// One server on an ephemeral port of 127.0.0.1. "/stream/..." paths answer with
// streamed bodies; every other path answers "pong".
class http_server_fixture : public ::testing::Test {
protected:
    void start(bool tls, http_limits limits = {}) {
        is_tls = tls;
        http_server_config config;
        config.host = "127.0.0.1";
        config.tls = tls ? make_server_tls_context(test::test_certificate_path()) : nullptr;
        config.limits = limits;
        config.common_fields = {{"Access-Control-Allow-Origin", "*"}};
        config.handler = [this](const http_request& request) {
            ++requests;
            http_answer answer;
            if (request.path == "/stream/chunked") {
                answer.body = "first;";
                answer.rest = std::make_shared<counting_source>(3, 5, false, source_calls);
            } else if (request.path == "/stream/abort") {
                answer.body = "first;";
                answer.rest = std::make_shared<counting_source>(2, 5, true, source_calls);
            } else if (request.path == "/stream/endless") {
                answer.rest = std::make_shared<counting_source>(-1, 16384, false, source_calls);
            } else if (request.path == "/stream/ranged") {
                answer.status = 206;
                answer.chunked = false;
                answer.content_length = 100;
                answer.rest = std::make_shared<counting_source>(3, 40, false, source_calls);
            } else if (request.path == "/stream/short") {
                answer.chunked = false;
                answer.content_length = 100;
                answer.rest = std::make_shared<counting_source>(1, 40, false, source_calls);
            } else if (request.path == "/stream/file") {
                // The file after a first piece; "x-length" asks for a Content-Length body.
                answer.body = "first;";
                const std::string length = request.header("x-length");
                answer.chunked = length.empty();
                if (!length.empty()) answer.content_length = 6 + std::stoull(length);
                answer.rest = std::make_shared<file_source>(file_path, source_calls);
            } else if (request.path == "/close") {
                answer.body = "bye";
                answer.close = true;
            } else if (request.path == "/fields") {
                answer.fields = {{"X-One", "1"}, {"X-Bad", "a\r\nInjected: yes"}, {"X-Two", "2"}};
            } else {
                answer.body = "pong";
            }
            return answer;
        };
        std::string error;
        port = start_http_server(manager, std::move(config), error);
        ASSERT_NE(port, 0) << error;
    }

    // A normal request on a fresh connection is answered.
    void expect_still_serving() {
        http_reply reply = test::http_exchange(port, is_tls, "POST", "/api/v1/ping", "{}");
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 200u);
        EXPECT_EQ(reply.body, "pong");
    }

    // A file for "/stream/file" of `size` patterned bytes; its contents.
    std::string make_file(std::size_t size) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
        file_path = ::testing::TempDir() + "http_server_file_" + std::to_string(::getpid());
        FILE* out = std::fopen(file_path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (out != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
        return bytes;
    }
    void TearDown() override {
        if (!file_path.empty()) std::remove(file_path.c_str());
    }

    std::string file_path;
    std::atomic<int> requests{0};
    std::atomic<int> source_calls{0};
    // Several threads, as the servers of a running core have.
    io_manager manager{"test server", 50ms, 4};
    std::uint16_t port = 0;
    bool is_tls = false;
};

// Hostile input on the TLS port: each case ends its own connection only.
class hostile_input_fixture : public http_server_fixture {
protected:
    void SetUp() override {
        http_limits limits;
        limits.header_bytes = 4096;
        limits.body_bytes = std::uint64_t{64} * 1024;
        limits.header_timeout = 1s;
        limits.idle_timeout = 30s;
        start(true, limits);
    }
};

constexpr const char* proven_address = "127.0.0.2";

// A plain server on 127.0.0.1 that holds 127.0.0.2 for proven. "/hold" waits until
// released; "/quick..." is answered at once ("/quick-boom" throws); everything else
// answers "pong".
class limits_server_fixture : public ::testing::Test {
protected:
    void start(http_limits limits) {
        http_server_config config;
        config.host = "127.0.0.1";
        config.limits = limits;
        config.is_proven = [](const std::string& address) { return address == proven_address; };
        config.at_once = [](const http_request& request) { return request.path.rfind("/quick", 0) == 0; };
        config.handler = [this](const http_request& request) {
            ++requests;
            if (request.path == "/quick-boom") throw std::runtime_error("quick handler failed");
            if (request.path == "/hold") {
                std::unique_lock<std::mutex> lock(mutex);
                ++holding;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            http_answer answer;
            answer.body = "pong";
            return answer;
        };
        std::string error;
        port = start_http_server(manager, std::move(config), error);
        ASSERT_NE(port, 0) << error;
    }
    void TearDown() override { release(); }

    std::unique_ptr<test_connection> connect(const std::string& source) {
        return std::make_unique<test_connection>(port, false, "127.0.0.1", 10s, source);
    }
    bool served(test_connection& connection) { return connection.request("GET", "/ping").body == "pong"; }
    bool held(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return holding >= count; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    // The head of a POST announcing `length` bytes of body.
    static std::string post_head(std::size_t length) {
        return "POST /api/v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }

    std::atomic<int> requests{0};
    std::mutex mutex;
    std::condition_variable changed;
    int holding = 0;
    bool released = false;
    io_manager manager{"limits server", 50ms, 2};
    std::uint16_t port = 0;
};

}  // namespace vandrel::testing
