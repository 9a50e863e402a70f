// The sender's progress record of one file of an upload: the event
// "update_bytes_transferred" with the file, its upload, the bytes, the file's size, the
// receiving device, the path here and the totals of the upload's other files.
#pragma once

#include <cstdint>
#include <string>

#include "core_lib/foundation/json.h"
#include "core_lib/store/progress.h"

namespace vandrel {

struct upload_progress {
    std::string file_id;
    std::string chat_id;
    std::uint64_t bytes = 0;
    std::uint64_t total = 0;
    std::string device;
    std::string filepath;
    Json other_files;
};

std::string upload_progress_event(const upload_progress& progress);

// Tells the interface the progress of a stored file to send (a db_get_file_to_send row)
// at `bytes`; the totals of the upload's other files are read from the store, or taken
// from `totals` (db_get_upload_totals) when given, for a caller that tells of many.
void send_stored_upload_progress(const Json& file, const std::string& chat_id, std::uint64_t bytes,
                                 const transfer_totals* totals = nullptr);

// A stored file's size ("filesize"), 0 when it is no decimal count.
std::uint64_t stored_file_size(const Json& file);

}  // namespace vandrel
