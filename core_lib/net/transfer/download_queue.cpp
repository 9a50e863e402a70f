#include "core_lib/net/transfer/download_queue.h"

#include <set>
#include <vector>

#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

// The store leaves files that already arrived untouched in each of these updates, in
// the same statement, so a file completing meanwhile is never reopened.

void queue_download(const std::string& file_id, const std::string& download_id) {
    stopped_download_id().remove(download_id);
    db_set_file_received_status(file_id, download_id, "queued");
    set_downloads_pending(true);
}

void requeue_download(const std::string& download_id) {
    stopped_download_id().remove(download_id);
    db_set_download_status(download_id, "queued");
    // Taken up now, not at the download thread's next idle look.
    set_downloads_pending(true);
}

void stop_download(const std::string& download_id) {
    db_set_download_status(download_id, "stopped");
    stopped_download_id().add(download_id);
    // The download thread takes the stop now, also when nothing of it runs: a stop kept
    // until a later pass would end a fetch queued after it.
    set_downloads_pending(true);
}

void forget_unfinished_downloads(const std::string& peer) {
    forget_received_files(db_delete_unfinished_files_from(peer));
}

void forget_received_files(const std::vector<received_file_name>& files) {
    std::set<std::string> downloads;
    for (const received_file_name& file : files) downloads.insert(file.download_id);
    // The download thread ends what runs of them, and a partial file that is still being
    // written goes when it settles the file; the others go now.
    for (const std::string& download : downloads) stopped_download_id().add(download);
    remove_partial_files(files);
}

}  // namespace vandrel
