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

// A whole file about to take its final name: the storage path and the file there
// ("DEVICE:INODE"), recorded before the rename, so that a core killed between the rename
// and the record of its arrival knows the file under that name as this one.
struct file_placing {
    std::string file_id;
    std::string storage_path;
    std::string inode;
};
// Records each, all in one transaction.
void db_set_files_placing(const std::vector<file_placing>& files);
// What was recorded for that file id; an empty inode when nothing was.
file_placing db_get_file_placing(std::string file_id);

}  // namespace vandrel
