#include "core_lib/net/http/peer_server_limits.h"

#include <sys/resource.h>

#include <algorithm>

#include "core_lib/foundation/peer_limits.h"

namespace vandrel {

http_limits peer_server_limits() {
    http_limits chosen;
    chosen.header_bytes = limits::header_bytes;
    chosen.body_bytes = limits::peer_body_bytes;
    chosen.header_timeout = limits::header_time;
    chosen.handshake_timeout = limits::handshake_time;
    chosen.buffered_body_bytes = limits::buffered_body_bytes;
    chosen.buffered_body_bytes_per_address = limits::buffered_body_bytes_per_address;
    chosen.unproven_body_bytes = limits::unproven_body_bytes;
    chosen.min_body_bytes_per_second = limits::min_body_bytes_per_second;
    chosen.body_grace = limits::body_grace;
    chosen.max_connections_per_address = limits::connections_per_address;
    chosen.workers = limits::request_workers;
    chosen.running_per_address = limits::requests_running_per_address;
    chosen.running_unproven = limits::requests_running_unproven;
    chosen.queued_per_address = limits::requests_queued_per_address;
    chosen.queued_proven = limits::requests_queued_proven;
    chosen.queued_unproven = limits::requests_queued_unproven;
    std::size_t open_limit = limits::connections_per_server;
    rlimit descriptors{};
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY) {
        const auto usable = static_cast<std::size_t>(descriptors.rlim_cur);
        const std::size_t share =
            usable > limits::reserved_descriptors ? (usable - limits::reserved_descriptors) / 2 : 0;
        open_limit = std::min(open_limit, std::max<std::size_t>(share, limits::connections_per_address));
    }
    chosen.max_connections = open_limit;
    chosen.max_unproven_connections = open_limit / limits::unproven_connection_share;
    return chosen;
}

}  // namespace vandrel
