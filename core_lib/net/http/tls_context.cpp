#include "core_lib/net/http/tls_context.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

#include <openssl/x509.h>
#include <boost/asio/ssl/context.hpp>

#include "core_lib/net/base/public_key.h"

namespace vandrel {

namespace ssl = boost::asio::ssl;

namespace {

// TLS 1.2 suites: ECDHE key exchange and AEAD ciphers only, strongest first. TLS 1.3
// has no other kind; its CCM suites are left out as they are by default.
const char* const tls12_ciphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256";
const char* const tls13_suites = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256";
// Elliptic curves only: no finite-field group is offered or taken.
const char* const key_groups = "X25519:P-256:P-384";

// What a session of this server is resumed under: a session of another program's
// server is not taken up (and OpenSSL refuses to resume without one while it asks
// clients for certificates).
const unsigned char session_context[] = "mesk-peer";

void set_common_options(ssl::context& ctx) {
    SSL_CTX* native = ctx.native_handle();
    ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                    ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::no_compression);
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(native, tls12_ciphers) != 1 || SSL_CTX_set_ciphersuites(native, tls13_suites) != 1 ||
        SSL_CTX_set1_groups_list(native, key_groups) != 1) {
        throw std::runtime_error("the TLS library refuses this device's protocol settings");
    }
    // A peer that closes without close_notify ends the stream like a plain EOF; nobody
    // renegotiates a connection that carries one request.
    SSL_CTX_set_options(native, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
}

// Any certificate a client shows is taken: its key is what counts, and only requests
// that speak for a device compare it with the one pinned for that device.
int accept_any_certificate(X509_STORE_CTX* /*store*/, void* /*arg*/) { return 1; }

void use_identity(ssl::context& ctx, const std::string& pem_path) {
    if (::access(pem_path.c_str(), R_OK) != 0) {
        throw std::runtime_error("cannot read certificate " + pem_path + ": " + std::strerror(errno));
    }
    boost::system::error_code ec;
    ctx.use_certificate_chain_file(pem_path, ec);
    if (ec) throw std::runtime_error("cannot load certificate " + pem_path + ": " + ec.message());
    ctx.use_private_key_file(pem_path, ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot load private key " + pem_path + ": " + ec.message());
    if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
        throw std::runtime_error("private key does not match certificate in " + pem_path);
    }
}

}  // namespace

std::shared_ptr<ssl::context> make_server_tls_context(const std::string& pem_path) {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
    set_common_options(*ctx);
    SSL_CTX* native = ctx->native_handle();
    SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Keys under 2048 bits and SHA-1 signatures are refused whatever the system's
    // settings say, so an old weak certificate counts as one that does not load.
    SSL_CTX_set_security_level(native, 2);
    use_identity(*ctx, pem_path);
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(native, accept_any_certificate, nullptr);
    SSL_CTX_set_session_id_context(native, session_context, sizeof session_context - 1);
    return ctx;
}

std::shared_ptr<ssl::context> make_client_tls_context() {
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    set_common_options(*ctx);
    ctx->set_verify_mode(ssl::verify_none);
    return ctx;
}

std::shared_ptr<ssl::context> make_client_tls_context(const std::string& pem_path) {
    std::shared_ptr<ssl::context> ctx = make_client_tls_context();
    use_identity(*ctx, pem_path);
    return ctx;
}

std::string tls_peer_key_sha256(SSL* ssl) {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) return {};
    std::string digest = public_key_sha256(X509_get0_pubkey(certificate));
    X509_free(certificate);
    return digest;
}

}  // namespace vandrel
