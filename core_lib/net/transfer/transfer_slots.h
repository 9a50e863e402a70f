// Stop and pause slots shared by the request handlers and the transfer threads of a
// running core.
// Each slot is a set of ids under its own lock: a pause or an upload's stop stays pending
// until a resume, resend or requeue clears its id; a download's stop is taken by the
// download thread at its next look, whether or not anything of that download runs, and
// ends only files that the store still holds stopped. The controls of downloads (stop,
// resume, fetch again, erase) and the download thread's end of a stopped file take
// effect one at a time, under download_order.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core_lib/foundation/job_pool.h"

namespace vandrel {

class transfer_slot {
public:
    // An empty id is never held: it would match a transfer that has no id.
    void add(const std::string& id);
    bool contains(const std::string& id) const;
    // True when the id was held.
    bool remove(const std::string& id);
    void clear();
    std::vector<std::string> ids() const;
    // Every held id, and none held afterwards, in one step.
    std::vector<std::string> take_all();

private:
    mutable std::mutex mutex;
    std::set<std::string> held;
};

struct transfer_slots {
    static constexpr const char* part_name = "transfer slots";
    transfer_slot stopped_download_id;
    transfer_slot stopped_upload_id;
    transfer_slot paused_file_id;
    std::mutex download_order;
};

// Store writes of transfers running on network threads (positions reached), made off
// those threads one at a time.
struct transfer_bookkeeping : job_pool {
    static constexpr const char* part_name = "transfer bookkeeping";
    transfer_bookkeeping() : job_pool(1, 1024, "mesk-books") {}
};

// The running core's slots.
// Download (chat) ids the user stopped; "/stop_download" adds, the download thread takes
// them (ending what runs of those downloads and is still stopped in the store then).
transfer_slot& stopped_download_id();
// Held by each control of a download across its store change and its slot change, and
// by the download thread while it tells how a stopped file ended: each takes effect
// whole, in one order. No store lock is held when it is taken.
std::mutex& download_order();
// Upload (chat) ids stopped or paused as a whole, or erased with their conversation;
// resume and resend clear, and so does a new upload under an erased one's id.
transfer_slot& stopped_upload_id();
// File ids of files to send paused one by one; resume and resend clear.
transfer_slot& paused_file_id();

}  // namespace vandrel
