// Who sent a request (request_origin): the interface ("from_ui", also the core's own
// calls), the self test ("test"), or a peer, named by its IP address text and known by
// the key its connection showed. Only the first two are local; a local origin is never
// taken for a peer's address.
#pragma once

#include <string>

#include "core_lib/net/peers/request_origin.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"

namespace vandrel {

using api_origin = request_origin;

inline const std::string origin_from_ui = "from_ui";
inline const std::string origin_test = "test";

inline bool is_local_origin(const std::string& origin) { return origin == origin_from_ui || origin == origin_test; }
inline bool is_local_origin(const api_origin& origin) { return is_local_origin(origin.name); }

// Whether a request from the origin may name the device: the self test's made-up device
// (ids.h) is the self test's alone, and this device's own id names no device (devices.h).
inline bool may_name_device(const api_origin& origin, const std::string& device_id) {
    return (origin.name == origin_test || !is_self_test_device(device_id)) && !is_own_device_id(device_id);
}

}  // namespace vandrel
