// The sending side of transfers: one uploads row per outgoing transfer (keyed by its
// chat id) and one files_to_send row per file, tied by upload_id. A file is unsent
// while its `sent` is not "1"; `status` is "" or "paused" (an uploads row's also
// "stopped"). A file counts as sent whole (bytes_transferred at its size) only once the
// receiver confirmed it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core_lib/foundation/json.h"

namespace SQLite {
class Database;
}

namespace vandrel {

// The SQL condition that an upload `chat_id` (an SQL expression) has a file the receiver
// has not fetched whole: while it holds, the send is not taken.
std::string upload_left_to_fetch(const std::string& chat_id);

// Stores the files ("id", "filename", "fileurl", "filesize" read as texts) and the
// uploads row in one transaction. A file id stored before is kept as it is (the pickers
// send their pages under one id: a page changes no file it repeats); a new file of a
// paused upload is paused too.
void db_store_upload(const std::vector<Json>& files, std::string account, std::string upload_id, std::string sender,
                     std::string receiver);
// The same inside the caller's transaction (db_lock held): the files added.
std::vector<Json> store_upload_rows(SQLite::Database& db, const std::vector<Json>& files, const std::string& account,
                                    const std::string& upload_id, const std::string& sender,
                                    const std::string& receiver);
// {"id", "filename", "filesize"} of the unsent files, oldest first, at most 1000.
std::vector<Json> db_get_unsent_files_of_upload(std::string upload_id);
void db_mark_file_to_send_sent(const std::vector<std::string>& file_ids);
// Marks the upload's chat sent when none of its files is left unsent, in the one
// statement that finds so: files stored or reset since (a page of a pick, a "/resend")
// keep it unsent. True when it was marked.
bool db_mark_upload_sent_if_offered(std::string upload_id);
// Every file back to unsent with no bytes, and the chat back to unsent.
void db_reset_upload_for_resend(std::string upload_id);
void db_set_file_to_send_status(std::string file_id, std::string upload_id, std::string status);
// The status of every file of the upload, its chat and its uploads row.
void db_set_upload_status(std::string upload_id, std::string status);
// The uploads row to "stopped" (its chat and files unchanged); a resume or resend, through
// db_set_upload_status, clears it.
void db_stop_upload(std::string upload_id);
// A send is finished when it is taken: the write that makes an upload's last file whole
// (below) dates its chat, and the two days the user's finished sends are kept run from
// then (purge.h).
// The sending position; it never lowers a file the receiver confirmed complete.
void db_set_file_to_send_progress(std::uint64_t bytes_transferred, std::string file_id);
// The same for each (file id, bytes), in one transaction.
void db_set_files_to_send_progress(const std::vector<std::pair<std::string, std::uint64_t>>& positions);
// Sets each listed file to its full size and notes the last one in the receiver's
// summary ("_download_complete_" + name, one more unread), in one transaction; then
// sends "peers_updated". Throws, with nothing kept, when the store fails.
void db_complete_file_to_send(const std::vector<Json>& files);
// Deletes every upload offered to the receiver and its files to send, in one
// transaction; the upload ids.
std::vector<std::string> db_delete_uploads_to(std::string receiver);
// {"id", "filename", "filesize", "fileurl", "receiver", "status", "upload_status" (of
// its uploads row), "bytes_transferred" (the position kept)}, or null.
Json db_get_file_to_send(std::string file_id);
// The entries ({"id", "chat_id"}) that name a file this device offers to one of the
// receivers, in that file's own upload.
std::vector<Json> db_files_offered_to(const std::vector<std::string>& receivers, const std::vector<Json>& files);

}  // namespace vandrel
