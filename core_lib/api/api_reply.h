// The reply envelope of the JSON API: one object with "status" ("success" or "error")
// beside the reply's data keys; errors add "error_code" or "error_message". Each
// function returns the serialised text (keys in byte order).
#pragma once

#include <string>

#include "core_lib/foundation/json.h"

namespace vandrel {

// {"status": "success"}
std::string reply_success();
// The data keys with "status": "success" added.
std::string reply_success_with(Json::object data);
// {"error_code": code, "status": "error"}
std::string reply_error_code(const std::string& code);
// {"error_message": message, "status": "error"}
std::string reply_error_message(const std::string& message);
// "" when the id names something stored (`exists`); else "empty_id" for an empty id and
// "not_found" for one that names nothing. Reads the store.
std::string id_refusal(const std::string& id, bool (*exists)(std::string));
// The same for a file named inside its transfer: both ids given, and that file stored
// in that transfer (`exists`).
std::string file_id_refusal(const std::string& file_id, const std::string& transfer_id,
                            bool (*exists)(std::string, std::string));
// {"endpoint": endpoint, "error_code": "unknown_endpoint", "status": "error"}
std::string reply_unknown_endpoint(const std::string& endpoint);

inline const std::string error_forbidden = "forbidden";
inline const std::string error_internal = "internal_error";
// A queue of the core is full, or its store failed (a full disk, an I/O error): the
// request was not done, and the caller may try again later.
inline const std::string error_busy = "busy";
// A run of the self test is going: one at a time.
inline const std::string error_tests_running = "tests_running";
// Refusals of what peers send: a text over its limit, too many files, an id that may
// name nothing stored, an id another sender holds.
inline const std::string error_too_long = "too_long";
inline const std::string error_too_many_files = "too_many_files";
inline const std::string error_invalid_id = "invalid_id";
inline const std::string error_id_taken = "id_taken";
// An offered file's "filesize" is not a decimal byte count.
inline const std::string error_invalid_file_size = "invalid_file_size";
// The interface's requests that would do nothing: an id that is missing or that nothing
// stored has, a chat id used before for other content, a receiver no known device has.
inline const std::string error_empty_id = "empty_id";
inline const std::string error_not_found = "not_found";
inline const std::string error_id_in_use = "id_in_use";
inline const std::string error_unknown_receiver = "unknown_receiver";
// An offer's sizes add up past what the store can count.
inline const std::string error_too_large = "too_large";
// Requests that offer nothing: a chat of a type the core does not deliver, a transfer
// without files, an upload of a storage path that names no file.
inline const std::string error_invalid_type = "invalid_type";
inline const std::string error_empty_files = "empty_files";
inline const std::string error_file_not_found = "file_not_found";
// Picked files in more than one folder: a pick takes its files from the accepted folder
// of the first.
inline const std::string error_folder_not_accepted = "folder_not_accepted";
// A picked file whose place on disk no storage path within a peer's limits can name.
inline const std::string error_name_not_sendable = "name_not_sendable";
inline const std::string error_not_same_wifi = "_both_devices_are_not_connected_to_the_same_wifi";

}  // namespace vandrel
