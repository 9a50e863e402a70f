// Streamed answers: pieces pulled one at a time to the end, the rest of a file by
// sendfile on plain connections, a length that cuts the body, and an abort or a short
// body that closes the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include "tests/net/http/http_server_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::http_reply;
using test::test_connection;
using testing::file_source;

class HttpBodyStream : public testing::http_server_fixture {};

TEST_F(HttpBodyStream, StreamedChunkedAnswerPullsPiecesToTheEnd) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        if (tls)
            start(true);
        else
            start(false);
        source_calls = 0;
        test_connection connection(port, tls);
        http_reply reply = connection.request("GET", "/stream/chunked");
        ASSERT_TRUE(reply.ok);
        EXPECT_TRUE(reply.chunked);
        EXPECT_EQ(reply.body, "first;aaaaabbbbbccccc");
        EXPECT_EQ(reply.headers["access-control-allow-origin"], "*");
        EXPECT_EQ(source_calls, 4);  // three pieces and the end
        // The connection is still good for the next request.
        EXPECT_EQ(connection.request("GET", "/ping").body, "pong");
    }
}

// A body that is the rest of a file goes out by sendfile on a plain connection (the
// source is never asked for a piece), chunked or by length, larger than one turn of the
// thread; through TLS it is pumped as pieces. A file shorter than the announced length
// closes the connection.
TEST_F(HttpBodyStream, RestOfAFileGoesOutWholeOnPlainConnections) {
    const struct {
        bool tls;
        std::size_t size;
        std::string length;  // "" for a chunked answer
        bool whole;
    } cases[] = {
        {false, 100000, "", true},     {false, 100000, "100000", true},
        {false, 100000, "4000", true},  // the length cuts the file
        {false, 20u << 20, "", true},  {false, 100000, "200000", false},
        {true, 100000, "", true},      {true, 100000, "100000", true},
    };
    start(false);
    const std::uint16_t plain = port;
    io_manager tls_manager{"tls test server", 50ms, 2};
    http_server_config config;
    config.host = "127.0.0.1";
    config.tls = make_server_tls_context(test::test_certificate_path());
    config.handler = [this](const http_request& request) {
        http_answer answer;
        answer.body = "first;";
        const std::string length = request.header("x-length");
        answer.chunked = length.empty();
        if (!length.empty()) answer.content_length = 6 + std::stoull(length);
        answer.rest = std::make_shared<file_source>(file_path, source_calls);
        return answer;
    };
    std::string error;
    const std::uint16_t tls_port = start_http_server(tls_manager, std::move(config), error);
    ASSERT_NE(tls_port, 0) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.tls) + " " + std::to_string(c.size) + " " + c.length);
        const std::string bytes = make_file(c.size);
        source_calls = 0;
        std::map<std::string, std::string> headers;
        if (!c.length.empty()) headers["X-Length"] = c.length;
        test_connection connection(c.tls ? tls_port : plain, c.tls, "127.0.0.1", 30s);
        const http_reply reply = connection.request("GET", "/stream/file", "", headers);
        if (!c.whole) {
            EXPECT_FALSE(reply.ok);
            EXPECT_TRUE(connection.closed_by_server(5s));
            continue;
        }
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.chunked, c.length.empty());
        const std::size_t expected = c.length.empty() ? c.size : std::min<std::size_t>(c.size, std::stoull(c.length));
        EXPECT_TRUE(reply.body == "first;" + bytes.substr(0, expected)) << reply.body.size();
        if (c.tls) {
            EXPECT_GT(source_calls, 1);
        } else {
            EXPECT_EQ(source_calls, 0);
        }
        // A plain connection goes on with its next request.
        if (!c.tls) {
            EXPECT_EQ(connection.request("GET", "/ping").body, "pong");
        }
    }
}

TEST_F(HttpBodyStream, ContentLengthStreamStopsAtItsLength) {
    start(false);
    http_reply reply = test::http_exchange(port, false, "GET", "/stream/ranged");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 206u);
    EXPECT_FALSE(reply.chunked);
    EXPECT_EQ(reply.headers["content-length"], "100");
    EXPECT_EQ(reply.body, std::string(40, 'a') + std::string(40, 'b') + std::string(20, 'c'));
}

TEST_F(HttpBodyStream, AbortOrShortBodyClosesWithoutEndingTheBody) {
    start(false);
    for (const std::string path : {"/stream/abort", "/stream/short"}) {
        SCOPED_TRACE(path);
        test_connection connection(port, false);
        http_reply reply = connection.request("GET", path);
        EXPECT_FALSE(reply.ok);  // the body never completes
        EXPECT_TRUE(connection.closed_by_server(5s));
    }
    expect_still_serving();
}

TEST_F(HttpBodyStream, StalledReaderGetsNoFurtherPieces) {
    start(false);
    test_connection connection(port, false);
    ASSERT_TRUE(connection.send_raw("GET /stream/endless HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The reader takes nothing: once the socket buffers are full, the source is not
    // asked again however long the connection waits.
    int before = -1;
    for (int i = 0; i < 50 && source_calls != before; ++i) {
        before = source_calls;
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(source_calls, before);
    EXPECT_GT(before, 0);
    EXPECT_LT(before, 2000);  // bounded by the socket buffers, not by time
}

}  // namespace
}  // namespace vandrel
