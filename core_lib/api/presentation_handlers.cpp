#include "core_lib/api/presentation_handlers.h"

#include "core_lib/api/api_reply.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/chat_views.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

namespace {

// The platform operation on the file's location and success; "empty_id" or "not_found"
// when the id names no file (a row without a location).
std::string with_file_location(const std::string& id, Json (*lookup)(std::string), void (*operation)(std::string)) {
    if (id.empty()) return reply_error_code(error_empty_id);
    const Json file = lookup(id);
    const Json& location = file["fileurl"];
    if (location.is_null()) return reply_error_code(error_not_found);
    operation(location.string_value());
    return reply_success();
}

}  // namespace

std::string handle_copy_to_clipboard(Json params, const api_origin&) {
    copy_to_clipboard(params["text"].string_value());
    return reply_success();
}

std::string handle_open_folder_for_chat(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string& type = params["type"].string_value();
    if (id.empty()) return reply_error_code(error_empty_id);
    Json files;
    if (type == "download") {
        files = db_get_download_file_urls(id, 2, 0);
    } else if (type == "upload") {
        files = db_get_upload_file_urls(id, 2, 0);
    }
    // A transfer of that kind with a file, or nothing to show.
    if (files.array_items().empty()) return reply_error_code(error_not_found);
    show_in_folder(files[0]["fileurl"].string_value());
    return reply_success();
}

std::string handle_info_file(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string& type = params["type"].string_value();
    if (id.empty()) return reply_error_code(error_empty_id);
    Json view;
    if (type == "upload" || type == "download") view = db_get_transfer_file_json(id, type);
    if (view.is_null()) return reply_error_code(error_not_found);
    return view.dump();
}

std::string handle_show_downloaded_file(Json params, const api_origin&) {
    return with_file_location(params["id"].string_value(), db_get_file_to_receive, show_in_folder);
}

std::string handle_show_uploaded_file(Json params, const api_origin&) {
    return with_file_location(params["id"].string_value(), db_get_file_to_send, show_in_folder);
}

std::string handle_open_downloaded_file(Json params, const api_origin&) {
    return with_file_location(params["id"].string_value(), db_get_file_to_receive, open_file);
}

}  // namespace vandrel
