#include "core_lib/net/transfer/partial_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/sha256.h"
#include "core_lib/net/transfer/output_stream.h"

namespace vandrel {

std::string partial_file_name(const std::string& file_id) { return sha256_hex(file_id); }

std::string partial_file_in(const std::string& folder, const std::string& file_id) {
    return folder + folder_name_in(folder, partial_folder_name) + "/" + partial_file_name(file_id);
}

folder_handle open_partial_folder(const folder_handle& folder, bool make) {
    return open_folder_in(folder, partial_folder_name, make, 0700);
}

std::unique_lock<std::mutex> hold_partial_folders() {
    static std::mutex partial_folders;
    return std::unique_lock<std::mutex>(partial_folders);
}

void remove_partial_folder_if_empty(const folder_handle& folder) {
    std::string name;
    const folder_handle partial = open_folder_in(folder, partial_folder_name, false, 0, &name);
    // A folder that holds anything stays (ENOTEMPTY); a link in its place is no folder.
    if (partial) ::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR);
}

void remove_partial_files(const std::vector<received_file_name>& files) {
    const std::unique_lock<std::mutex> lock = hold_partial_folders();
    std::vector<std::string> folders;
    for (const received_file_name& file : files) {
        const std::string path = received_file_folder(file.name);
        const folder_handle folder = open_folder_at(path);
        if (!folder) continue;
        const folder_handle partial = open_partial_folder(folder, false);
        if (partial) ::unlinkat(partial.fd(), partial_file_name(file.file_id).c_str(), 0);
        if (std::find(folders.begin(), folders.end(), path) == folders.end()) folders.push_back(path);
    }
    for (const std::string& path : folders) remove_partial_folder_if_empty(open_folder_at(path));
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
