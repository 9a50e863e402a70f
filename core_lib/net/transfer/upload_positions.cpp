#include "core_lib/net/transfer/upload_positions.h"

#include <functional>
#include <utility>
#include <vector>

#include "core_lib/foundation/job_pool.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

void upload_positions::note(const std::string& file_id, std::uint64_t bytes, job_pool& keeper) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_[file_id] = bytes;
    if (queued_) return;
    std::string name = "upload positions";
    std::function<void()> keep = [this] { keep_waiting(); };
    queued_ = keeper.push(name, keep);
}

void upload_positions::keep_waiting() {
    std::vector<std::pair<std::string, std::uint64_t>> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        taken.assign(waiting_.begin(), waiting_.end());
        waiting_.clear();
        // Notes from now on queue the next keeping.
        queued_ = false;
    }
    db_set_files_to_send_progress(taken);
}

}  // namespace vandrel
