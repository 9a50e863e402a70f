// One connection of the server: answers and their header lines, the go-ahead for a
// body, hostile input that ends its own connection only, idle connections closed,
// requests answered at once while every worker is held, and a request whose connection
// closed while it waited that never runs.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "core_lib/net/http/io_manager.h"
#include "core_lib/net/http/tls_context.h"
#include "tests/net/http/http_server_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::http_reply;
using test::test_connection;
using testing::proven_address;

class HttpSession : public testing::http_server_fixture {};

TEST_F(HttpSession, CloseAfterAnswerAndUnsafeFieldsDropped) {
    start(false);
    test_connection connection(port, false);
    http_reply reply = connection.request("GET", "/close");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.body, "bye");
    EXPECT_FALSE(reply.keep_alive);
    EXPECT_TRUE(connection.closed_by_server(5s));

    http_reply fields = test::http_exchange(port, false, "GET", "/fields");
    ASSERT_TRUE(fields.ok);
    EXPECT_EQ(fields.headers["x-one"], "1");
    EXPECT_EQ(fields.headers["x-two"], "2");
    EXPECT_EQ(fields.headers.count("x-bad"), 0u);
    EXPECT_EQ(fields.headers.count("injected"), 0u);
}

TEST_F(HttpSession, ExpectContinueGetsTheGoAhead) {
    start(false);
    test_connection connection(port, false);
    ASSERT_TRUE(connection.send_raw(
        "POST /api/v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n"));
    EXPECT_EQ(connection.read_reply().status, 100u);
    ASSERT_TRUE(connection.send_raw("{}"));
    http_reply reply = connection.read_reply();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "pong");
}

// Hostile input on the TLS port: each case ends its own connection only.
class HttpSessionHostileInput : public testing::hostile_input_fixture {};

TEST_F(HttpSessionHostileInput, GarbageBytesBeforeTheHandshake) {
    std::mt19937 random(7);
    std::string garbage(8192, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    test_connection connection(port, false);
    ASSERT_TRUE(connection.connected());
    connection.send_raw(garbage);
    EXPECT_TRUE(connection.closed_by_server(5s));
    expect_still_serving();
}

TEST_F(HttpSessionHostileInput, GarbageAfterTheHandshakeGets400) {
    test_connection connection(port, true);
    ASSERT_TRUE(connection.send_raw("\x01\x02 this is not HTTP at all\r\n\r\n"));
    http_reply reply = connection.read_reply();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 400u);
    EXPECT_TRUE(connection.closed_by_server(5s));
    expect_still_serving();
}

TEST_F(HttpSessionHostileInput, PlainHttpOnTheTlsPort) {
    test_connection connection(port, false);
    ASSERT_TRUE(connection.send_raw("POST /api/v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"));
    EXPECT_TRUE(connection.closed_by_server(5s));
    EXPECT_EQ(requests, 0);
    expect_still_serving();
}

TEST_F(HttpSessionHostileInput, HeadersThatNeverEndAreCutOffByTheHeaderTimeout) {
    test_connection connection(port, true);
    ASSERT_TRUE(connection.send_raw("POST /api/v1/ping HTTP/1.1\r\nHost: x\r\nX-Slow: "));
    // One byte every 50 ms keeps the line growing but never ends it; the time-out
    // counts from the first byte of the request, not from the last.
    auto start = std::chrono::steady_clock::now();
    bool cut = false;
    while (std::chrono::steady_clock::now() - start < 10s) {
        if (!connection.send_raw("a")) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(cut);
    EXPECT_EQ(requests, 0);
    expect_still_serving();
}

TEST_F(HttpSessionHostileInput, OversizedHeadersGet431) {
    test_connection connection(port, true);
    ASSERT_TRUE(connection.send_raw("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(8192, 'b') + "\r\n\r\n"));
    http_reply reply = connection.read_reply();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.status, 431u);
    EXPECT_TRUE(connection.closed_by_server(5s));
    expect_still_serving();
}

TEST_F(HttpSessionHostileInput, BodyPastTheLimitGets413) {
    const std::string big(64 * 1024 + 1, 'x');
    {
        test_connection connection(port, true);
        ASSERT_TRUE(connection.send_raw(
            "POST /api/v1/ping HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n"));
        http_reply reply = connection.read_reply();  // refused on the length alone
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 413u);
    }
    {
        // A chunked body gives no length up front; it is refused once it passes the limit.
        test_connection connection(port, true);
        std::string request = "POST /api/v1/ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
        for (int i = 0; i < 20; ++i) request += "1000\r\n" + std::string(0x1000, 'y') + "\r\n";
        connection.send_raw(request);
        http_reply reply = connection.read_reply();
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, 413u);
    }
    EXPECT_EQ(requests, 0);
    expect_still_serving();
}

TEST(HttpSessionTimeouts, IdleConnectionsAreClosed) {
    io_manager manager("idle");
    http_server_config config;
    config.host = "127.0.0.1";
    config.tls = make_server_tls_context(test::test_certificate_path());
    config.limits.idle_timeout = 300ms;
    config.limits.header_timeout = 300ms;
    config.limits.handshake_timeout = 300ms;
    config.handler = [](const http_request&) {
        http_answer answer;
        answer.body = "pong";
        return answer;
    };
    std::string error;
    std::uint16_t port = start_http_server(manager, std::move(config), error);
    ASSERT_NE(port, 0) << error;

    test_connection silent_tcp(port, false);  // never starts the handshake
    test_connection silent_tls(port, true);   // never sends a request
    test_connection kept_alive(port, true);   // one request, then nothing
    ASSERT_TRUE(kept_alive.request("GET", "/").ok);
    EXPECT_TRUE(silent_tcp.closed_by_server(5s));
    EXPECT_TRUE(silent_tls.closed_by_server(5s));
    EXPECT_TRUE(kept_alive.closed_by_server(5s));
}

class HttpSessionWorkers : public testing::limits_server_fixture {};

TEST_F(HttpSessionWorkers, QuickRequestsAreAnsweredWhileEveryWorkerIsHeld) {
    http_limits limits;
    limits.workers = 1;
    limits.body_bytes = 64;
    start(limits);
    auto holder = connect(proven_address);
    ASSERT_TRUE(holder->send_raw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(held(1));
    auto waiting = connect("127.0.0.4");
    ASSERT_TRUE(waiting->send_raw("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));

    struct quick_case {
        std::string target, body;
        unsigned status;
        std::string answer;
    };
    const quick_case cases[] = {
        {"/quick", "", 200, "pong"},
        {"/quick?x=1", "{}", 200, "pong"},
        {"/quick-boom", "", 500, ""},  // the connection goes on after it
        {"/quick", "", 200, "pong"},
    };
    auto quick = connect("127.0.0.3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        test::http_reply reply = quick->request("POST", c.target, c.body);
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.answer);
    }
    // The body limit holds for them as for any request.
    EXPECT_EQ(quick->request("POST", "/quick", std::string(100, 'x')).status, 413u);

    release();
    EXPECT_EQ(holder->read_reply().body, "pong");
    EXPECT_EQ(waiting->read_reply().body, "pong") << "a request for the workers was lost";
}

TEST_F(HttpSessionWorkers, ARequestWhoseConnectionClosedWhileItWaitedIsNotRun) {
    http_limits limits;
    limits.workers = 1;
    start(limits);
    auto holder = connect(proven_address);
    ASSERT_TRUE(holder->send_raw("GET /hold HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(held(1));
    {
        auto gone = connect("127.0.0.3");
        ASSERT_TRUE(gone->send_raw("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n"));
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(100ms);
    release();
    EXPECT_EQ(holder->read_reply().body, "pong");
    auto after = connect("127.0.0.3");
    EXPECT_TRUE(served(*after));
    EXPECT_EQ(requests, 2) << "the abandoned request ran";
}

}  // namespace
}  // namespace vandrel
