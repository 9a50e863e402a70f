// The limits of a server that peers reach (limits::...): small bodies, short deadlines,
// connections capped per address, and per server at most half of the descriptors the
// process may open beyond its reserve. The REST server's and the web share's.
#pragma once

#include "core_lib/net/http/http_server.h"

namespace vandrel {

http_limits peer_server_limits();

}  // namespace vandrel
