// handle_api_request: the one entry of the JSON API, for the interface, the core's own
// threads, the self test and peers alike. It parses the body (a body that does not
// parse reaches the handler as null), finds the endpoint by exact name, applies the
// peer rule and the peer's budgets (peer_budget_gate.h) and returns the handler's reply
// text. It never throws: a handler's
// exception becomes {"error_code": "internal_error", "status": "error"}.
#pragma once

#include <string>
#include <vector>

#include "core_lib/api/api_handler.h"

namespace vandrel {

// A peer's origin carries the key its connection showed (api_origin.h); the interface's
// and the self test's are their names alone.
std::string handle_api_request(std::string endpoint, std::string body, const api_origin& origin);

// Whether the endpoint's reply is a fixed text that blocks on nothing ("/hello_world"),
// so a server may answer it on its network thread.
bool is_quick_endpoint(const std::string& endpoint);

struct api_endpoint {
    const char* name;
    api_handler handler;
    // Peers (origins other than "from_ui" and "test") may call it; every other known
    // endpoint answers them {"error_code": "forbidden", "status": "error"}.
    bool served_to_peers;
};

// The endpoint table in its fixed order.
const std::vector<api_endpoint>& api_endpoint_table();

}  // namespace vandrel
