// Turning a choice of files into transfer chats: "/create_upload" gives each file its
// id (which changes with the file's version on disk, so an edited file is a new file)
// and hands an "upload" chat to the chat pipeline; "/create_download" hands on a
// "download" chat as given; "/download_files" queues a received download again (a
// missing or unknown download id is refused: "empty_id", "not_found").
#pragma once

#include <string>

#include "core_lib/api/api_origin.h"
#include "core_lib/foundation/json.h"

namespace vandrel {

std::string handle_create_upload(Json params, const api_origin& origin);
std::string handle_create_download(Json params, const api_origin& origin);
std::string handle_download_files(Json params, const api_origin& origin);

// sha256_hex("21984" + chat id + filesize + fileurl + filename + receiver + "//\\" +
// version), `version` being file_version (file_version.h) of the file the entry names.
std::string make_file_id(const std::string& chat_id, const Json& entry, const std::string& receiver,
                         const std::string& version = "");

}  // namespace vandrel
