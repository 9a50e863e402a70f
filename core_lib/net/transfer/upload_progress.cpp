#include "core_lib/net/transfer/upload_progress.h"

#include "core_lib/foundation/byte_counts.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/progress.h"

namespace vandrel {

std::string upload_progress_event(const upload_progress& progress) {
    return Json(Json::object{{"action", "update_bytes_transferred"},
                             {"file_id", progress.file_id},
                             {"chat_id", progress.chat_id},
                             {"bytes_transferred", std::to_string(progress.bytes)},
                             {"total_bytes", std::to_string(progress.total)},
                             {"device", progress.device},
                             {"filepath", progress.filepath},
                             {"other_files", progress.other_files}})
        .dump();
}

std::uint64_t stored_file_size(const Json& file) { return byte_count_or_zero(file["filesize"].string_value()); }

void send_stored_upload_progress(const Json& file, const std::string& chat_id, std::uint64_t bytes,
                                 const transfer_totals* totals) {
    const std::string& file_id = file["id"].string_value();
    Json others;
    if (totals != nullptr) {
        others = progress_of_others(*totals, byte_count_or_zero(file["bytes_transferred"].string_value()));
    } else {
        others = db_get_upload_progress(chat_id, file_id);
    }
    send_to_ui(upload_progress_event({file_id, chat_id, bytes, stored_file_size(file), file["receiver"].string_value(),
                                      file["fileurl"].string_value(), others}));
}

}  // namespace vandrel
