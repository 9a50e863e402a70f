// The receiving side of transfers: one downloads row per incoming transfer (keyed by
// its chat id) and one files_to_receive row per file, tied by download_id, moving
// through "queued", "stopped", "complete", "error" and "complete_sent". Ids held by one
// sender are never taken over by another, a file that arrived ("complete",
// "complete_sent") is never queued or stopped again, and one the user stopped stays
// stopped until the user fetches it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"

namespace SQLite {
class Database;
}

namespace vandrel {

// A file to receive by its id, its name as stored (the relative path it was offered
// under, made safe) and its download.
struct received_file_name {
    std::string file_id;
    std::string name;
    std::string download_id;
};

// Stores the download and its files ("id", "filename", "filesize", "fileurl" read as
// texts), each new file "queued", in one transaction; then sets downloads_pending.
// False, with nothing stored, when an id is unsafe, the download, its chat or one of its
// files is held by another sender, or its sizes would add up past what the store can
// count (db_download_total_fits). An offer made again changes no file stored before
// (its progress, its placing, a stop): only new files are added, and they date the
// download anew. Of this download's files offered again, those whose arrival the sender
// was told are back to "complete", so that it is told again (its "/resend" took them back
// to no bytes), and those that ended in "error" are queued again with what they hold.
bool db_store_download(const std::vector<Json>& files, std::string account, std::string download_id, std::string sender,
                       std::string receiver);
// The same inside the caller's transaction (db_lock held), without downloads_pending:
// the files added, or nullopt when refused.
std::optional<std::vector<Json>> store_download_rows(SQLite::Database& db, const std::vector<Json>& files,
                                                     const std::string& account, const std::string& download_id,
                                                     const std::string& sender, const std::string& receiver);
// Whether db_store_download would take these files from that sender now: every id
// safe, none held by another sender, the sizes within what the store counts. Reads only.
bool db_may_store_download(const std::vector<Json>& files, std::string download_id, std::string sender);
// Sets the status of the file of that id and download; a stopped file never becomes an
// "error" (the transfer its stop ended). When that makes a file "complete", notes
// "_received_" + name in the sender's summary with one more unread and sends
// "peers_updated". With `offered` (the row's date_created, as
// db_get_next_queued_file_to_start reads it) only that offer of the file changes: not a
// row stored again under the same ids after it went.
void db_set_file_received_status(std::string file_id, std::string download_id, std::string status,
                                 std::string offered = "");
// The status of that offer of the file (`offered` as above); "" when no such row stands.
std::string db_get_received_file_status(std::string file_id, std::string download_id, std::string offered);
struct received_file_bytes {
    std::string file_id;
    std::string download_id;
    std::uint64_t bytes = 0;
    // The offer it was fetched for (as above); "" for any.
    std::string offered;
    // What the file is under its name (db_set_files_placing's identity), kept with the
    // arrival when given: its own record may have failed.
    std::string identity;
};
// Each file's bytes_transferred, status "complete" (as above) and identity when given,
// all in one transaction, with one "peers_updated" for them all. For each, whether its
// offer still stood and took it.
std::vector<bool> db_set_files_received_complete(const std::vector<received_file_bytes>& files);
// Every file of the download that has not arrived; "queued" also sets
// bytes_transferred to 0.
void db_set_download_status(std::string download_id, std::string status);
// Each listed file (by "id"), in one transaction; "queued" also sets bytes to 0.
void db_set_files_to_receive_status(std::string status, const std::vector<Json>& files);
// A file that ended in "error" back to "queued", keeping its bytes; false, with nothing
// changed, when it is not in "error" (someone queued, stopped or finished it meanwhile).
bool db_requeue_failed_file(std::string file_id, std::string download_id);
// How many downloads from these senders, `except` left out, have a file that has not
// arrived, stopped or failed.
std::size_t db_count_unfinished_downloads(const std::vector<std::string>& senders, std::string except);
// How many files that have not arrived (queued, stopped or failed: each may be fetched
// again) there are from these senders, or from every sender but the known peers
// (known_peers.h), those of download `except` left out.
std::size_t db_count_files_to_come(const std::vector<std::string>& senders, std::string except);
std::size_t db_count_strangers_files_to_come(std::string except);
// Inside the caller's transaction, once an offer's rows are in: whether the files to come
// (as above) of the sender, when it is a stranger, and of all strangers are within
// limits::stranger_files_to_come and limits::strangers_files_to_come. Counted with the
// rows, so that offers checked at once never pass the bound together.
bool strangers_files_fit(SQLite::Database& db, const std::string& sender);
// A stranger's files that may yet be fetched without the user: "queued", and "error"
// (its offer made again queues them), by sender in id order.
struct stranger_files_waiting {
    std::string sender;
    std::size_t waiting = 0;
};
std::vector<stranger_files_waiting> db_strangers_files_waiting();
// Gives up the sender's queued and failed files offered at `offered_by_ms` or before,
// while it is a stranger, and its downloads left without files, in one transaction; the
// files. What the user stopped and what arrived stay.
std::vector<received_file_name> db_give_up_stranger_files(std::string sender, std::int64_t offered_by_ms);
// {"id", "bytes_transferred", "filesize", "chat_id"}, most recently stored first.
std::vector<Json> db_get_files_to_receive(std::string sender, std::string status, int limit);
// {"file_id", "download_id"} of the sender's queued file stored last, or null.
// Files of `skip` are passed over (those that arrived but are not yet recorded).
Json db_get_next_queued_file_to_receive(std::string sender, const std::vector<std::string>& skip = {});
// The same file with all that starting it needs, read at once: {"file_id",
// "download_id", "filename", "filesize", "sender", "fileurl", "bytes_transferred" (the
// position kept), "placed_identity" (db_get_file_placing's identity), "sender_key" (the
// sender's pinned key, db_get_device_key), "offered" (the row's date_created: which
// offer of the file this is)}, or null.
Json db_get_next_queued_file_to_start(std::string sender, const std::vector<std::string>& skip = {});
// That queued file by its id, the same fields; null when it is not queued.
Json db_get_queued_file_to_start(std::string file_id);
// The files that have not arrived (any status) but have a placing recorded
// (db_set_files_placing): the same fields, at most `limit`, of the ids after `after`
// in order, so that a look page by page sees each once.
std::vector<Json> db_get_placed_unfinished_files(const std::string& after, int limit);
void db_set_file_to_receive_progress(std::uint64_t bytes, std::string file_id);
// The bytes the store holds as arrived for the file; 0 for none.
std::uint64_t db_get_file_to_receive_progress(std::string file_id);
// {"id", "filename", "filesize", "sender", "fileurl"}, or null.
Json db_get_file_to_receive(std::string file_id);
// Deletes the sender's files that have not arrived, and its downloads left without
// files, in one transaction; the files deleted. Files that arrived stay: they keep the
// names they took.
std::vector<received_file_name> db_delete_unfinished_files_from(std::string sender);
// The same inside a caller's transaction.
std::vector<received_file_name> delete_unfinished_files_from(SQLite::Database& db, const std::string& sender);
// Inside a caller's transaction: the files still to come (not complete) whose row meets
// `condition`, an SQL expression with one parameter, bound to `value`.
std::vector<received_file_name> unfinished_files_where(SQLite::Database& db, const std::string& condition,
                                                       const std::string& value);
// A file that arrived: its sender, its name as stored and its id.
struct arrived_file {
    std::string sender;
    std::string name;
    std::string file_id;
};
// For each file that arrived, the sender's other files offered under the same name and
// not queued (stopped, or ended in error): superseded by it, their bytes go back to 0,
// all in one transaction; the files.
std::vector<received_file_name> db_take_superseded_files(const std::vector<arrived_file>& arrived);
// The sender's downloads created after `since` (all for 0), newest first, at most 100,
// each with "files": [{"id", "filename", "filesize", "sender"}] by ascending id.
std::vector<Json> db_get_downloads_from_sender(std::uint64_t since, std::string sender);

}  // namespace vandrel
