// The partial-file rule. Until a received file is whole it lives in the partial folder
// (partial_folder_name, which no safe name can take; a backup-rule name of it when a
// link or a file stands there) beside the received files of its kind, under a name made
// from its file id alone, so that no received name can be it and only that file id ever
// goes on with what it holds. A download resumes from the bytes of its own partial
// file; one that holds more than the file is deleted and the file is fetched from its
// first byte; with no partial file left and the whole file standing where the store
// placed it (a core killed between the rename and the record of the arrival), nothing
// is fetched. A partial file goes with the last row that may go on with it: when the
// whole file takes its final name (it is renamed there), when it holds more than the
// file, when its row goes (the peer's chats erased, the row purged as old), when its
// sender no longer has the file, or when a newer offer of the same name from the same
// sender arrived whole; a file that ends short keeps it for the next attempt. The
// partial folder goes once it holds nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_lib/net/transfer/received_paths.h"
#include "core_lib/store/downloads.h"

namespace vandrel {

// The name, inside the partial folder, of the file that holds what arrived of the file
// of that id: a digest of the id, so that no two ids share one, in any case of letters.
std::string partial_file_name(const std::string& file_id);
// The partial file of that id among the received files in `folder` (which ends in "/").
std::string partial_file_in(const std::string& folder, const std::string& file_id);
// The partial folder among the received files of `folder`, made when missing with
// `make`; never a link (received_paths.h).
folder_handle open_partial_folder(const folder_handle& folder, bool make);
// Held while the partial folder is made and a file begun in it, and while it is removed
// once empty, so that no file is begun in a folder that goes.
std::unique_lock<std::mutex> hold_partial_folders();
// Removes the partial folder of `folder` when it holds nothing.
void remove_partial_folder_if_empty(const folder_handle& folder);
// Removes the partial file of each (by its name as stored and its id), and each partial
// folder left empty; what is not there is no error.
void remove_partial_files(const std::vector<received_file_name>& files);
// Where the file of that id and name is kept while it arrives, or "" when the platform
// has no folder for its kind.
std::string partial_file_path(const std::string& name, const std::string& file_id);

// What is on disk of one file to receive when its download starts.
struct partial_on_disk {
    // The partial file found at the file id's partial path: the name it has there, and
    // its bytes. No name: there is none.
    std::optional<std::string> partial_name;
    std::uint64_t partial_bytes = 0;
    // The bytes of the file that stands under the final name the store recorded for this
    // file id, when it is the very file placed there (placed_identity.h); none otherwise.
    std::optional<std::uint64_t> placed_bytes;
};

enum class resume_kind {
    from_partial,    // go on from the partial file's bytes
    start_over,      // the partial file holds more than the file: delete it, fetch it all
    from_start,      // nothing of this file on disk: fetch it all
    already_placed,  // the whole file stands where the store placed it: fetch nothing
};

struct resume_point {
    resume_kind kind = resume_kind::from_start;
    std::uint64_t offset = 0;  // the first byte to fetch
};

// Where the download of the file of that id and size resumes, given what is on disk.
resume_point resume_point_for(const partial_on_disk& disk, const std::string& file_id, std::uint64_t expected_bytes);

}  // namespace vandrel
