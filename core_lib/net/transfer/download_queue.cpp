#include "core_lib/net/transfer/download_queue.h"

#include <mutex>
#include <set>
#include <vector>

#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

// The store leaves files that already arrived untouched in each of these updates, in
// the same statement, so a file completing meanwhile is never reopened. Each control
// changes the store first and its slot after, under download_order: one the store
// refuses (it throws) changes nothing, a pending stop included.

void queue_download(const std::string& file_id, const std::string& download_id) {
    {
        const std::lock_guard<std::mutex> order(download_order());
        db_set_file_received_status(file_id, download_id, "queued");
        stopped_download_id().remove(download_id);
    }
    set_downloads_pending(true);
}

void requeue_download(const std::string& download_id) {
    {
        const std::lock_guard<std::mutex> order(download_order());
        db_set_download_status(download_id, "queued");
        stopped_download_id().remove(download_id);
    }
    // Taken up now, not at the download thread's next idle look.
    set_downloads_pending(true);
}

void stop_download(const std::string& download_id) {
    {
        const std::lock_guard<std::mutex> order(download_order());
        db_set_download_status(download_id, "stopped");
        stopped_download_id().add(download_id);
    }
    // The download thread takes the stop now, also when nothing of it runs: a stop kept
    // until a later pass would end a fetch queued after it.
    set_downloads_pending(true);
}

void forget_unfinished_downloads(const std::string& peer) {
    std::vector<received_file_name> files;
    {
        const std::lock_guard<std::mutex> order(download_order());
        files = db_delete_unfinished_files_from(peer);
    }
    forget_received_files(files);
}

void forget_received_files(const std::vector<received_file_name>& files) {
    std::set<std::string> downloads;
    for (const received_file_name& file : files) downloads.insert(file.download_id);
    // Their partial files go now. The download thread ends what runs of them (what it
    // still writes goes to a file no name reaches, removed again as it settles the
    // file); a whole file waiting to take its name is then neither placed nor told, and
    // one placed meanwhile goes again, as its offer no longer stands when its arrival is
    // recorded.
    for (const std::string& download : downloads) stopped_download_id().add(download);
    set_downloads_pending(true);
    remove_partial_files(files);
}

}  // namespace vandrel
