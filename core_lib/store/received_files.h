// Where received files ended up: the storage path of a file that arrived is kept in its
// files_to_receive row, and a name that a completed download points to is never given
// to another file.
#pragma once

#include <string>
#include <vector>

namespace vandrel {

// Whether a file other than `file_id` arrived ("complete" or "complete_sent") at that
// storage path; letters compared without case, as some file systems do.
bool db_received_file_at(std::string storage_path, std::string file_id);
// The storage path the file of that id arrived at; "" while it has not arrived.
std::string db_received_file_path(std::string file_id);

// A whole file taking its final name, for one offer of its file id (its download and
// the row's date_created, as db_get_next_queued_file_to_start reads it as "offered";
// "" for whichever offer stands under the ids):
// the storage path and what the file there is (identity_text, placed_identity.h),
// recorded before the rename and again once the file has its name, so that a core
// killed between the rename and the record of its arrival knows the file under that
// name as this one, and nothing else as it.
struct file_placing {
    std::string file_id;
    std::string download_id;
    std::string offered;
    std::string storage_path;
    std::string identity;
};
// Records each on its own offer only (never on an offer made again under the same ids
// after it went), all in one transaction; for each, whether its offer still stood and
// took it.
std::vector<bool> db_set_files_placing(const std::vector<file_placing>& files);
// What was recorded for that offer of the file; an empty identity when nothing was.
file_placing db_get_file_placing(std::string file_id, std::string download_id, std::string offered);

// A file that does not stand where it was placed as it was placed (moved away, deleted,
// rewritten, another file under its name), or whose placing proves nothing: its placing
// is cleared, on its own offer only, so that no later look takes anything for it there;
// with `lost` (no partial file holds its bytes either) its bytes go back to 0, and it is
// fetched again from its first byte. Its status stays: a queued file is fetched again, a
// stopped one waits for the user. Files that arrived are left as they are.
struct unplaced_file {
    std::string file_id;
    std::string download_id;
    std::string offered;
    bool lost = true;
};
// Each, all in one transaction.
void db_clear_file_placings(const std::vector<unplaced_file>& files);

}  // namespace vandrel
