// Steering transfers: stop a download or an upload, fetch one received file again,
// learn from the receiving peer that files arrived (the last progress record of each
// such file says its whole size), read one chat. An id that is missing ("empty_id") or
// that names nothing stored ("not_found") is refused and changes nothing. "success"
// comes once the store holds what it says (the file queued, the completions kept);
// a store that fails answers "busy" and keeps nothing.
#pragma once

#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"

namespace vandrel {

std::string handle_stop_download(Json params, const api_origin& origin);
std::string handle_stop_upload(Json params, const api_origin& origin);
std::string handle_download_file(Json params, const api_origin& origin);
std::string handle_completed_downloads(Json params, const api_origin& origin);
std::string handle_chat_info(Json params, const api_origin& origin);

}  // namespace vandrel
