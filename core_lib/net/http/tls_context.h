// TLS contexts of the network layer. Both sides speak TLS 1.3 or 1.2 only, with ECDHE
// key exchange and AEAD suites only (AES-GCM, ChaCha20-Poly1305), the server's order
// preferred, no renegotiation. The server presents the one PEM file that holds this
// device's certificate and its private key, and asks every client for a certificate of
// its own: any self-signed one is taken (peers have no CA), and so is none, so that
// whoever calls without one (the interface's own checks, a browser) still gets in; what a
// connection's key means is for its requests to judge. A client context checks no
// certificate, because every peer presents a self-signed one; the client context of a
// device presents the device's own certificate, so that one key is its identity both ways.
#pragma once

#include <memory>
#include <string>

#include <openssl/ssl.h>

namespace boost::asio::ssl {
class context;
}

namespace vandrel {

// Throws std::runtime_error with the TLS library's reason when the file is missing,
// does not parse, or its key does not match its certificate.
std::shared_ptr<boost::asio::ssl::context> make_server_tls_context(const std::string& pem_path);

// A context with no peer verification and no certificate of its own. Safe to share
// between threads.
std::shared_ptr<boost::asio::ssl::context> make_client_tls_context();

// The same, presenting the certificate and key of the PEM file to servers that ask for
// one. Throws as make_server_tls_context does.
std::shared_ptr<boost::asio::ssl::context> make_client_tls_context(const std::string& pem_path);

// The SHA-256 of the public key of the certificate the other side of the connection
// showed in its handshake (a server's, or a client's on the server side), the digest
// peers are known by; "" when it showed none.
std::string tls_peer_key_sha256(SSL* ssl);

}  // namespace vandrel
