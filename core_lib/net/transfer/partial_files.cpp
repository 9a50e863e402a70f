#include "core_lib/net/transfer/partial_files.h"

#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/sha256.h"
#include "core_lib/net/transfer/output_stream.h"

namespace vandrel {

std::string partial_file_name(const std::string& file_id) { return sha256_hex(file_id); }

std::string partial_file_in(const std::string& folder, const std::string& file_id) {
    return folder + partial_folder_name + "/" + partial_file_name(file_id);
}

std::string partial_file_path(const std::string& name, const std::string& file_id) {
    const std::string folder = received_file_folder(name);
    if (folder.empty()) return "";
    return partial_file_in(folder, file_id);
}

resume_point resume_point_for(const partial_on_disk& disk, const std::string& file_id, std::uint64_t expected_bytes) {
    // What another file id began is no part of this file, whatever its size.
    if (disk.partial_name && *disk.partial_name == partial_file_name(file_id)) {
        // Bytes of a larger file are no part of this one: it starts again from its first byte.
        if (disk.partial_bytes > expected_bytes) return {resume_kind::start_over, 0};
        return {resume_kind::from_partial, disk.partial_bytes};
    }
    // Under its name already, whole, from before a kill: it arrives as it is.
    if (!disk.partial_name && disk.placed_bytes == expected_bytes) return {resume_kind::already_placed, expected_bytes};
    return {resume_kind::from_start, 0};
}

}  // namespace vandrel
