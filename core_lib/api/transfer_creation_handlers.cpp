#include "core_lib/api/transfer_creation_handlers.h"

#include <exception>
#include <utility>

#include "core_lib/api/api_reply.h"
#include "core_lib/api/chat_pipeline.h"
#include "core_lib/foundation/file_version.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/sha256.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/lookups.h"

namespace vandrel {

namespace {

Json transfer_chat(const Json& params, const char* type, Json::array files) {
    return Json::object{{"id", params["id"].string_value()},
                        {"sender", params["sender"].string_value()},
                        {"receiver", params["receiver"].string_value()},
                        {"type", type},
                        {"data", Json::object{{"files", std::move(files)}}}};
}

// The version of the file the entry's "fileurl" names, as the sender will read it.
std::string version_of(const Json& entry) { return file_version(find_file_in_folder(entry["fileurl"].string_value())); }

}  // namespace

std::string make_file_id(const std::string& chat_id, const Json& entry, const std::string& receiver,
                         const std::string& version) {
    return sha256_hex("21984" + chat_id + entry["filesize"].string_value() + entry["fileurl"].string_value() +
                      entry["filename"].string_value() + receiver + "//\\" + version);
}

std::string handle_create_upload(Json params, const api_origin& origin) {
    const std::string& chat_id = params["id"].string_value();
    const std::string& receiver = params["receiver"].string_value();
    Json::array files;
    for (const Json& entry : params["files"].array_items()) {
        files.push_back(Json::object{{"filename", entry["filename"].string_value()},
                                     {"filesize", entry["filesize"].string_value()},
                                     {"fileurl", entry["fileurl"].string_value()},
                                     {"isDirectory", entry["isDirectory"].string_value()},
                                     {"id", make_file_id(chat_id, entry, receiver, version_of(entry))}});
    }
    return handle_create_chat(transfer_chat(params, "upload", std::move(files)), origin);
}

std::string handle_create_download(Json params, const api_origin& origin) {
    return handle_create_chat(transfer_chat(params, "download", params["files"].array_items()), origin);
}

std::string handle_download_files(Json params, const api_origin&) {
    const std::string& download_id = params["download_id"].string_value();
    const std::string refusal = id_refusal(download_id, db_download_exists);
    if (!refusal.empty()) return reply_error_code(refusal);
    // Queued before the answer; a store that refuses it changes nothing, a stop included.
    try {
        requeue_download(download_id);
    } catch (const std::exception& e) {
        log_error("api", "download ", download_id, " not queued: ", e.what());
        return reply_error_code(error_busy);
    }
    return reply_success();
}

}  // namespace vandrel
