// The TLS client contexts of this device's calls. A call to a peer presents this
// device's own certificate, the one its REST server shows, so that one key is the
// device's identity both ways; a call to anyone else (the cloud service) presents none.
// The device's context is made once per running core, when its certificate first loads
// (until then a peer call presents none, and its claims are refused as any host's).
#pragma once

#include <memory>
#include <mutex>

namespace boost::asio::ssl {
class context;
}

namespace vandrel {

// What the running core keeps (net_state).
struct client_tls_contexts {
    static constexpr const char* part_name = "client TLS";
    std::mutex mutex;
    std::shared_ptr<boost::asio::ssl::context> device;  // null until the certificate loaded
};

// The context of a call to a peer: with this device's certificate when the running core
// has one that loads, else the anonymous one.
std::shared_ptr<boost::asio::ssl::context> peer_client_tls();

// The context of every other call: no certificate. Made once, never destroyed.
std::shared_ptr<boost::asio::ssl::context> anonymous_client_tls();

}  // namespace vandrel
