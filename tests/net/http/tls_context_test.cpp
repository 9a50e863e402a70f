#include "core_lib/net/http/tls_context.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "core_lib/net/base/public_key.h"
#include "core_lib/net/http/http_server.h"
#include "core_lib/net/http/io_manager.h"
#include "tests/support/net_test_support.h"

namespace vandrel {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// What a client got from the server: whether the handshake went through, what it agreed
// on, and the body of the answer, which names the key the server saw.
struct outcome {
    bool ok = false;
    std::string protocol;
    std::string cipher;
    std::string body;
};

// A server of the device's context that answers every request with the key digest of
// the client's certificate ("" for none).
class key_echo_server {
public:
    key_echo_server() : manager("tls") {
        http_server_config config;
        config.host = "127.0.0.1";
        config.tls = make_server_tls_context(test::test_certificate_path());
        config.handler = [](const http_request& request) {
            http_answer answer;
            answer.chunked = false;
            answer.close = true;
            answer.body = "key:" + request.peer_key;
            return answer;
        };
        std::string error;
        port = start_http_server(manager, std::move(config), error);
        EXPECT_NE(port, 0) << error;
    }

    // One request from a client context that `setup` adjusts, presenting the PEM
    // file's certificate when one is given.
    outcome exchange(const std::function<void(SSL_CTX*)>& setup, const std::string& pem = "") const {
        auto context = pem.empty() ? make_client_tls_context() : make_client_tls_context(pem);
        setup(context->native_handle());
        net::io_context io;
        net::ssl::stream<tcp::socket> stream(io, *context);
        outcome result;
        std::string answer;
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        stream.next_layer().async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](boost::system::error_code ec) {
                if (ec) return;
                stream.async_handshake(net::ssl::stream_base::client, [&](boost::system::error_code handshake_ec) {
                    if (handshake_ec) return;
                    result.ok = true;
                    result.protocol = SSL_get_version(stream.native_handle());
                    result.cipher = SSL_get_cipher_name(stream.native_handle());
                    net::async_write(stream, net::buffer(request),
                                     [&](boost::system::error_code write_ec, std::size_t) {
                                         if (write_ec) return;
                                         net::async_read(stream, net::dynamic_buffer(answer),
                                                         [](boost::system::error_code, std::size_t) {});
                                     });
                });
            });
        io.run_for(10s);
        const auto body = answer.find("\r\n\r\n");
        if (body != std::string::npos) result.body = answer.substr(body + 4);
        return result;
    }

private:
    io_manager manager;
    std::uint16_t port = 0;
};

void tls12_only(SSL_CTX* ctx, const char* ciphers) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    // The client offers what it is told, however weak: the server alone must refuse.
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, ciphers);
}

TEST(TlsContext, OnlyTls13And12WithEcdheAndAeadSuitesInTheServersOrder) {
    key_echo_server server;
    struct row {
        const char* label;
        std::function<void(SSL_CTX*)> setup;
        bool ok;
        const char* protocol;
        const char* cipher;
    };
    const row rows[] = {
        {"as it comes", [](SSL_CTX*) {}, true, "TLSv1.3", "TLS_AES_256_GCM_SHA384"},
        {"TLS 1.3, ChaCha20 only", [](SSL_CTX* ctx) { SSL_CTX_set_ciphersuites(ctx, "TLS_CHACHA20_POLY1305_SHA256"); },
         true, "TLSv1.3", "TLS_CHACHA20_POLY1305_SHA256"},
        {"TLS 1.3, CCM only", [](SSL_CTX* ctx) { SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_CCM_SHA256"); }, false, "",
         ""},
        {"TLS 1.3, finite-field groups only",
         [](SSL_CTX* ctx) { SSL_CTX_set1_groups_list(ctx, "ffdhe2048:ffdhe3072"); }, false, "", ""},
        {"TLS 1.2, ECDHE AES-GCM", [](SSL_CTX* ctx) { tls12_only(ctx, "ECDHE-RSA-AES128-GCM-SHA256"); }, true,
         "TLSv1.2", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS 1.2, ECDHE ChaCha20", [](SSL_CTX* ctx) { tls12_only(ctx, "ECDHE-RSA-CHACHA20-POLY1305"); }, true,
         "TLSv1.2", "ECDHE-RSA-CHACHA20-POLY1305"},
        // The client's order says AES-128 first; the server's says AES-256.
        {"TLS 1.2, the server's order",
         [](SSL_CTX* ctx) { tls12_only(ctx, "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384"); }, true,
         "TLSv1.2", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS 1.2, ECDHE CBC", [](SSL_CTX* ctx) { tls12_only(ctx, "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA"); },
         false, "", ""},
        {"TLS 1.2, RSA key exchange", [](SSL_CTX* ctx) { tls12_only(ctx, "AES128-GCM-SHA256:AES256-GCM-SHA384"); },
         false, "", ""},
        {"TLS 1.2, finite-field DHE", [](SSL_CTX* ctx) { tls12_only(ctx, "DHE-RSA-AES128-GCM-SHA256"); }, false, "",
         ""},
        {"TLS 1.1",
         [](SSL_CTX* ctx) {
             SSL_CTX_set_security_level(ctx, 0);
             SSL_CTX_set_min_proto_version(ctx, TLS1_1_VERSION);
             SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
             SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
         },
         false, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        const outcome got = server.exchange(r.setup);
        EXPECT_EQ(got.ok, r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(got.protocol, r.protocol);
        EXPECT_EQ(got.cipher, r.cipher);
        EXPECT_EQ(got.body, "key:") << "no certificate shown";
    }
}

TEST(TlsContext, TheServerTakesAnySelfSignedClientCertificateAndNamesItsKey) {
    key_echo_server server;
    test::temp_folder folder;
    const std::string expired = folder.path() + "expired.pem";
    test::write_self_signed_pem(expired, 2048, "elsewhere.invalid", 7, -2L * 86400, -86400, false);
    for (const std::string& pem : {test::test_certificate_path(), expired}) {
        SCOPED_TRACE(pem);
        const std::string key = certificate_key_sha256(pem);
        ASSERT_EQ(key.size(), 64u);
        const outcome got = server.exchange([](SSL_CTX*) {}, pem);
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.body, "key:" + key);
        // Over TLS 1.2 as well.
        EXPECT_EQ(server.exchange([](SSL_CTX* ctx) { SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION); }, pem).body,
                  "key:" + key);
    }
}

}  // namespace
}  // namespace vandrel
