// The three lists the interface manages here: files offered for sharing, paths waiting
// to be sent to peers, and folders the user granted access to. "/upload_pending_files"
// turns the waiting paths into one upload per selected peer and answers what became of
// them; it is refused without a peer ("empty_id"), for a peer no known device is
// ("unknown_receiver") and with no file waiting ("not_found"). A shared file's id that
// is missing or unknown is refused as everywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"

namespace vandrel {

std::string handle_shared_files(Json params, const api_origin& origin);
std::string handle_add_shared_files(Json params, const api_origin& origin);
std::string handle_remove_shared_file(Json params, const api_origin& origin);
std::string handle_clear_pending_files(Json params, const api_origin& origin);
std::string handle_pending_files_updated(Json params, const api_origin& origin);
std::string handle_pending_folders_updated(Json params, const api_origin& origin);
std::string handle_get_pending_files(Json params, const api_origin& origin);
std::string handle_upload_pending_files(Json params, const api_origin& origin);
std::string handle_accepted_folders(Json params, const api_origin& origin);
std::string handle_add_accepted_folder(Json params, const api_origin& origin);

// The work of "/upload_pending_files" once its peers passed: takes the pending files and
// offers those still there to each peer under its own id (upload_offers.h), each file
// named by its own name (file_name_of_storage_path). Its reply: success once every peer
// took them; "not_found" when none was left; else the first refusal's code beside
// "refused": [{"error_code", "files": [NAME, ...], "receiver"}, ...], the files each peer
// was not offered, and only those pending again for another try. Files gone and
// refusals are told as "upload_refused" ("via": "pending_files").
std::string send_pending_files(const std::vector<std::string>& peers);

// The upload id of one batch for one peer: sha256_hex(sha256_hex(hour) + each file's
// path and version (file_version.h) in order + peer id), hour = now_ms / 3600000. The
// same files, unchanged, to the same peer in the same hour give the same id; a file
// edited since gives another.
std::string pending_upload_id(std::int64_t now, const std::vector<std::string>& file_paths, const std::string& peer_id);

}  // namespace vandrel
