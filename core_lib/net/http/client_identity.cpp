#include "core_lib/net/http/client_identity.h"

#include <exception>

#include <boost/asio/ssl/context.hpp>

#include "core_lib/foundation/current.h"
#include "core_lib/net/http/certificate.h"
#include "core_lib/net/http/tls_context.h"
#include "core_lib/platform/platform_services.h"

namespace vandrel {

std::shared_ptr<boost::asio::ssl::context> anonymous_client_tls() {
    // Never destroyed: a call may still run on some thread while the process exits.
    static auto* context = new std::shared_ptr<boost::asio::ssl::context>(make_client_tls_context());
    return *context;
}

std::shared_ptr<boost::asio::ssl::context> peer_client_tls() {
    client_tls_contexts* held = current<client_tls_contexts>::find();
    if (held == nullptr) return anonymous_client_tls();
    client_tls_contexts& contexts = *held;
    std::lock_guard<std::mutex> lock(contexts.mutex);
    if (!contexts.device) {
        try {
            contexts.device = make_client_tls_context(get_data_folder_path() + certificate_file_name);
        } catch (const std::exception&) {
            // No certificate (yet): asked again at the next call, which goes without.
            return anonymous_client_tls();
        }
    }
    return contexts.device;
}

}  // namespace vandrel
