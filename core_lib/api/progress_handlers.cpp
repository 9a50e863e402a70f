#include "core_lib/api/progress_handlers.h"

#include "core_lib/api/api_reply.h"
#include "core_lib/api/request_values.h"
#include "core_lib/net/transfer/upload_progress.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

std::string handle_bytes_transferred(Json params, const api_origin&) {
    const std::string& file_id = params["file_id"].string_value();
    const std::string& chat_id = params["chat_id"].string_value();
    if (file_id.empty()) return reply_error_code(error_empty_id);
    const Json file = db_get_file_to_send(file_id);
    if (file.is_null()) return reply_error_code(error_not_found);
    const std::uint64_t bytes = parse_u64_or_zero(params["bytes_transferred"].string_value());
    db_set_file_to_send_progress(bytes, file_id);
    send_stored_upload_progress(file, chat_id, bytes);
    return reply_success();
}

}  // namespace vandrel
