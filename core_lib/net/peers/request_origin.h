// Who a request comes from: the interface ("from_ui", also the core's own calls), the
// self test ("test"), or a host on the network, named by its address and known by the
// key its TLS connection showed. Anyone on the network can take an address; only the key
// says which device a host is (peer_identity.h).
#pragma once

#include <string>
#include <utility>

namespace vandrel {

struct request_origin {
    // "from_ui", "test", or the host's address in the normal form of peer addresses.
    std::string name;
    // The SHA-256 of the public key of the certificate the host's connection showed
    // (http_request::peer_key); "" when it showed none, and for the local origins.
    std::string key;

    // A name alone converts, as every local origin is one.
    request_origin(std::string origin_name = {}, std::string key_sha256 = {})
        : name(std::move(origin_name)), key(std::move(key_sha256)) {}
    request_origin(const char* origin_name) : name(origin_name) {}
};

}  // namespace vandrel
