// Whether an id names something stored: what a request that acts on an id asks before it
// acts, so that an id nobody has is told apart from one that was acted on. Reads only.
#pragma once

#include <string>
#include <vector>

#include "core_lib/foundation/json.h"

namespace vandrel {

// An uploads row of that id (the id of the upload's chat).
bool db_upload_exists(std::string upload_id);
// A file to send of that id in that upload.
bool db_file_to_send_in_upload(std::string file_id, std::string upload_id);
// A downloads row of that id.
bool db_download_exists(std::string download_id);
// A file to receive of that id in that download.
bool db_file_to_receive_in_download(std::string file_id, std::string download_id);
// Whether every file ("id" of each entry) is one of the upload's; true for none.
bool db_files_to_send_all_in_upload(const std::vector<Json>& files, std::string upload_id);
// A chat of that id.
bool db_chat_exists(std::string id);
// {"sender", "receiver", "type", "data"} of the chat as stored, or null.
Json db_get_chat_row(std::string id);
// A chat sent to or received from that device.
bool db_chats_with_peer_exist(std::string peer);
// A device of that id in the devices table.
bool db_device_known(std::string id);
// A shared file of that id.
bool db_shared_file_exists(std::string id);

}  // namespace vandrel
