#include "core_lib/net/transfer/upload_totals.h"

#include "core_lib/foundation/clock_random.h"

namespace vandrel {

namespace {

constexpr std::int64_t keep_ms = 2000;

}  // namespace

Json upload_totals::progress_of_others(const std::string& upload_id, std::uint64_t own) {
    const std::int64_t now = now_ms();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Uploads no longer served go as soon as anything is looked up.
        for (auto it = kept_.begin(); it != kept_.end();) {
            it = now - it->second.read_ms > keep_ms ? kept_.erase(it) : std::next(it);
        }
        if (const auto found = kept_.find(upload_id); found != kept_.end()) {
            return vandrel::progress_of_others(found->second.totals, own);
        }
    }
    // Read outside the lock: the store may take a while, and two readers at once only
    // read twice.
    kept fresh{db_get_upload_totals(upload_id), now};
    Json progress = vandrel::progress_of_others(fresh.totals, own);
    std::lock_guard<std::mutex> lock(mutex_);
    kept_[upload_id] = std::move(fresh);
    return progress;
}

}  // namespace vandrel
