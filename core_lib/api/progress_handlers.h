// "/bytes_transferred": stores how far one file to send has gone and re-posts it to
// the interface as the progress record "update_bytes_transferred". A file id that is
// missing or names no file to send is refused ("empty_id", "not_found").
#pragma once

#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"

namespace vandrel {

std::string handle_bytes_transferred(Json params, const api_origin& origin);

}  // namespace vandrel
