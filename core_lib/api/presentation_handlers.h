// Showing things to the user through the platform: the clipboard, the folder of a
// transfer, a received or sent file in its folder, a received file opened, and the
// details of one file of a transfer. The platform work is handed over, not waited for.
// An id that is missing ("empty_id") or names no such file or transfer ("not_found") is
// refused.
#pragma once

#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"

namespace vandrel {

std::string handle_copy_to_clipboard(Json params, const api_origin& origin);
std::string handle_open_folder_for_chat(Json params, const api_origin& origin);
std::string handle_info_file(Json params, const api_origin& origin);
std::string handle_show_downloaded_file(Json params, const api_origin& origin);
std::string handle_show_uploaded_file(Json params, const api_origin& origin);
std::string handle_open_downloaded_file(Json params, const api_origin& origin);

}  // namespace vandrel
