// What a server lets in: the caps on connections and on buffered bodies, alone and
// through a running server.
#include "core_lib/net/http/http_admission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "tests/net/http/http_server_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using test::http_reply;
using test::test_connection;
using testing::proven_address;

constexpr const char* proven_peer = "192.0.2.9";

std::shared_ptr<http_admission> admission_of(const http_limits& limits) {
    return std::make_shared<http_admission>(limits, [](const std::string& address) { return address == proven_peer; });
}

TEST(HttpAdmission, AProvenAddressCountsAloneAndAnyOtherByItsGroup) {
    const struct {
        const char* address;
        bool proven;
        const char* key;
    } cases[] = {
        {"192.0.2.1", false, "192.0.2.1"},
        {"[2001:db8::1]", false, "[2001:db8::]/64"},
        {"[2001:db8::1]", true, "[2001:db8::1]"},
        {"not an address", false, "not an address"},
    };
    for (const auto& c : cases) EXPECT_EQ(limit_key(c.address, c.proven), c.key) << c.address << " " << c.proven;
}

// Connections one after the other against a total of 4, 2 per group and 3 for the
// unproven together; closing one gives its place back.
TEST(HttpAdmission, ConnectionsStayUnderTheTotalTheGroupAndTheUnprovenShare) {
    http_limits limits;
    limits.max_connections = 4;
    limits.max_connections_per_address = 2;
    limits.max_unproven_connections = 3;
    const auto admission = admission_of(limits);
    const struct {
        const char* address;
        bool admitted;
    } steps[] = {
        {"[2001:db8::1]", true}, {"[2001:db8::2]", true}, {"[2001:db8::3]", false},  // a third of the same /64
        {"192.0.2.1", true},     {"192.0.2.2", false},                               // the unproven share is full
        {proven_peer, true},  // the fourth: the server is full now
    };
    std::vector<std::unique_ptr<connection_ticket>> open;
    for (const auto& step : steps) {
        auto ticket = std::make_unique<connection_ticket>(admission, step.address);
        EXPECT_EQ(ticket->admit(), step.admitted) << step.address;
        if (step.admitted) open.push_back(std::move(ticket));
    }
    // Without a way to close them, no unproven connection makes room.
    EXPECT_FALSE(connection_ticket(admission, proven_peer).admit());
    open.erase(open.begin());
    auto again = std::make_unique<connection_ticket>(admission, "[2001:db8::3]");
    EXPECT_TRUE(again->admit()) << "a closed connection kept its place";
    EXPECT_FALSE(connection_ticket(admission, "[2001:db8::4]").admit());
}

TEST(HttpAdmission, AProvenNewcomerToAFullServerClosesTheUnprovenConnectionIdleLongest) {
    http_limits limits;
    limits.max_connections = 3;
    const auto admission = admission_of(limits);
    std::vector<std::unique_ptr<connection_ticket>> unproven;
    std::vector<int> closed(3, 0);
    for (int i = 0; i < 3; ++i) {
        unproven.push_back(std::make_unique<connection_ticket>(admission, "192.0.2." + std::to_string(i + 1)));
        ASSERT_TRUE(unproven.back()->admit());
        unproven.back()->set_closer([&closed, i] { ++closed[i]; });
    }
    // The second has been idle longest, then the first: each made progress a clock tick
    // after the one before.
    for (const int i : {0, 2}) {
        std::this_thread::sleep_for(2ms);
        unproven[i]->progressed();
    }
    EXPECT_FALSE(connection_ticket(admission, "192.0.2.7").admit()) << "an unproven newcomer closes nobody";
    auto first = std::make_unique<connection_ticket>(admission, proven_peer);
    EXPECT_TRUE(first->admit());
    EXPECT_EQ(closed, (std::vector<int>{0, 1, 0}));
    // The one being closed still counts until it is gone, but is not closed twice.
    auto second = std::make_unique<connection_ticket>(admission, proven_peer);
    EXPECT_TRUE(second->admit());
    EXPECT_EQ(closed, (std::vector<int>{1, 1, 0}));
}

// Bodies against a budget of 100 bytes, 40 per group and 60 for the unproven together.
TEST(HttpAdmission, BodiesStayUnderTheBudgetTheGroupAndTheUnprovenShare) {
    http_limits limits;
    limits.buffered_body_bytes = 100;
    limits.buffered_body_bytes_per_address = 40;
    limits.unproven_body_bytes = 60;
    const auto admission = admission_of(limits);
    connection_ticket a(admission, "192.0.2.1");
    connection_ticket b(admission, "192.0.2.2");
    connection_ticket c(admission, "192.0.2.3");
    connection_ticket proven(admission, proven_peer);
    const struct {
        const connection_ticket* ticket;
        std::uint64_t bytes;
        bool fits;
    } steps[] = {
        {&a, 30, true},
        {&a, 20, false},  // over its group's 40
        {&b, 25, true},
        {&c, 10, false},  // over the unproven 60
        {&proven, 40, true},
        {&proven, 10, false},  // over the whole 100
        {&c, std::numeric_limits<std::uint64_t>::max(), false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(admission->reserve(*step.ticket, step.bytes), step.fits) << step.ticket->key() << " " << step.bytes;
    }
    admission->unreserve(a, 30);
    EXPECT_TRUE(admission->reserve(c, 10)) << "returned room was not given back";
    EXPECT_TRUE(admission->reserve(a, 5));
}

class HttpAdmissionLimits : public testing::limits_server_fixture {};

TEST_F(HttpAdmissionLimits, UnprovenHostsHoldTheirShareAndAProvenPeerClosesTheOneIdleLongest) {
    http_limits limits;
    limits.max_connections = 6;
    limits.max_unproven_connections = 3;
    start(limits);
    std::vector<std::unique_ptr<test_connection>> unproven;
    for (const char* source : {"127.0.0.1", "127.0.0.3", "127.0.0.4"}) {
        unproven.push_back(connect(source));
        ASSERT_TRUE(served(*unproven.back()));
    }
    // The first one idles longest: the others ask again.
    std::this_thread::sleep_for(50ms);
    for (std::size_t i = 1; i < unproven.size(); ++i) ASSERT_TRUE(served(*unproven[i]));
    // Their share is full, whichever address a host uses next.
    for (const char* source : {"127.0.0.1", "127.0.0.5"}) {
        auto refused = connect(source);
        EXPECT_FALSE(refused->connected() && served(*refused)) << source << " took more than the share";
    }
    std::vector<std::unique_ptr<test_connection>> proven;
    for (int i = 0; i < 3; ++i) {
        proven.push_back(connect(proven_address));
        ASSERT_TRUE(served(*proven.back())) << "a proven peer lost its room";
    }
    // The server is full: a proven peer still gets in, in place of the idlest unproven one.
    proven.push_back(connect(proven_address));
    EXPECT_TRUE(served(*proven.back()));
    EXPECT_TRUE(unproven[0]->closed_by_server(5s)) << "the idlest unproven connection stayed";
    for (std::size_t i = 1; i < unproven.size(); ++i) EXPECT_TRUE(served(*unproven[i]));
    for (auto& connection : proven) EXPECT_TRUE(served(*connection));
}

TEST_F(HttpAdmissionLimits, BodiesAreBoundedPerAddressAndForUnprovenHostsAndASlowOneIsCutOff) {
    http_limits limits;
    limits.buffered_body_bytes = 100000;
    limits.buffered_body_bytes_per_address = 40000;
    limits.unproven_body_bytes = 60000;
    limits.min_body_bytes_per_second = 20000;
    // Long enough that no held body is cut off before the last one is sent, even on a
    // slow (sanitizer) build.
    limits.body_grace = 3s;
    start(limits);
    struct held_body {
        const char* source;
        std::size_t length;
        bool fits;
    };
    // Each announces its body and sends one byte of it.
    const held_body cases[] = {
        {"127.0.0.1", 30000, true},    {"127.0.0.1", 20000, false},  // over the address's bound
        {"127.0.0.3", 25000, true},    {"127.0.0.4", 10000, false},  // over the unproven share
        {proven_address, 40000, true},
    };
    std::vector<std::unique_ptr<test_connection>> open;
    for (const held_body& c : cases) {
        open.push_back(connect(c.source));
        ASSERT_TRUE(open.back()->send_raw(post_head(c.length) + "x"));
        if (!c.fits) {
            EXPECT_EQ(open.back()->read_reply().status, 503u) << c.source << " " << c.length;
        } else {
            // The server takes a head on its own thread: let it count this body before
            // the next one asks for room.
            std::this_thread::sleep_for(300ms);
        }
    }
    // The held bodies are too slow: cut off, and their room comes back.
    for (std::size_t i = 0; i < open.size(); ++i) {
        if (cases[i].fits) {
            EXPECT_TRUE(open[i]->closed_by_server(10s)) << "a slow body was kept";
        }
    }
    auto again = connect("127.0.0.1");
    const std::string body(30000, 'y');
    EXPECT_EQ(again->request("POST", "/api/v1/ping", body).body, "pong") << "the budget was not returned";
    EXPECT_EQ(requests, 1);
}

class HttpAdmissionFlood : public testing::hostile_input_fixture {};

TEST_F(HttpAdmissionFlood, AThousandIdleConnectionsDoNotCrowdOutARequest) {
    namespace net = boost::asio;
    net::io_context io;
    std::vector<net::ip::tcp::socket> idle;
    net::ip::tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
    for (int i = 0; i < 1000; ++i) {
        net::ip::tcp::socket socket(io);
        socket.connect(endpoint);
        idle.push_back(std::move(socket));
    }
    // Some of them finish the handshake and then sit idle too.
    std::vector<std::unique_ptr<test_connection>> idle_tls;
    for (int i = 0; i < 20; ++i) idle_tls.push_back(std::make_unique<test_connection>(port, true));
    // That address is over its cap: its next connection is closed at once.
    test_connection one_more(port, true);
    EXPECT_FALSE(one_more.connected() && one_more.request("POST", "/api/v1/ping", "{}").ok);
    // Another peer is served all the same.
    for (int i = 0; i < 2; ++i) {
        test_connection other(port, true, "127.0.0.1", 10s, "127.0.0.2");
        ASSERT_TRUE(other.connected());
        http_reply reply = other.request("POST", "/api/v1/ping", "{}");
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.body, "pong");
    }
}

class HttpAdmissionCaps : public testing::http_server_fixture {};

// Connections of one address opening, asking and closing on every thread at once: the
// counts under the caps come back to nothing, so the address gets its whole share
// again, and no more.
TEST_F(HttpAdmissionCaps, ConnectionCapsStayExactWhileConnectionsComeAndGoOnEveryThread) {
    http_limits limits;
    limits.max_connections_per_address = 6;
    start(true, limits);
    std::atomic<int> served{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 12; ++t) {
        clients.emplace_back([&] {
            for (int i = 0; i < 15; ++i) {
                test_connection connection(port, true);
                if (connection.connected() && connection.request("POST", "/api/v1/ping", "{}").ok) ++served;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_GT(served, 0);

    // The server closes its side after the clients did: wait until all six places are
    // free again, then a seventh connection is refused.
    std::vector<std::unique_ptr<test_connection>> held;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (held.size() < 6 && std::chrono::steady_clock::now() < deadline) {
        auto connection = std::make_unique<test_connection>(port, true);
        if (connection->connected() && connection->request("GET", "/ping").ok) {
            held.push_back(std::move(connection));
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
    ASSERT_EQ(held.size(), 6u);
    test_connection seventh(port, true);
    EXPECT_FALSE(seventh.connected() && seventh.request("GET", "/ping").ok);
    for (auto& connection : held) EXPECT_EQ(connection->request("GET", "/ping").body, "pong");
}

}  // namespace
}  // namespace vandrel
