// The download thread's look at strangers whose files do not come (stalled_strangers.h).
#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/log_rate.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/budget_clock.h"
#include "core_lib/net/transfer/download_client.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/download_scheduler.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/downloads.h"

namespace vandrel {

namespace {

// How often the store is asked which strangers have files waiting: a grouped count of
// their rows, a few thousand at most.
constexpr std::int64_t stall_look_every_ms = 1000;

}  // namespace

void downloader::give_up_stalled_strangers() {
    const std::int64_t now = now_ms();
    if (now < stall_look_ms) {
        stall_look_skipped = true;
        return;
    }
    stall_look_skipped = false;
    stall_look_ms = now + stall_look_every_ms;
    std::vector<stranger_look> seen;
    for (const stranger_files_waiting& waiting : db_strangers_files_waiting()) {
        stranger_look look{waiting.sender, waiting.waiting};
        for (const running_file& f : running) {
            if (f.sender != waiting.sender) continue;
            look.delivered += f.record->bytes_transferred - std::min(f.record->bytes_transferred, f.stored_bytes);
        }
        look.waits_turn = holds_back(waiting.sender);
        seen.push_back(std::move(look));
    }
    for (const std::string& sender : take_stalled(stalls, seen, budget_now(), limits::stranger_files_wait,
                                                  std::chrono::steady_clock::now(), context.no_data_timeout)) {
        std::vector<received_file_name> files;
        {
            const std::lock_guard<std::mutex> order(download_order());
            // Only files this look saw waiting: one offered since starts its own time.
            files = db_give_up_stranger_files(sender, now);
        }
        if (files.empty()) continue;
        log_stranger_info("download", "a stranger's ", files.size(), " files that did not come were given up");
        forget_received_files(files);
        for (const received_file_name& file : files)
            send_to_ui(download_error_record(file.file_id, file.download_id, transfer_error::timed_out));
    }
}

std::optional<std::int64_t> downloader::next_stall_look_ms() const {
    if (stalls.empty() && !stall_look_skipped) return std::nullopt;
    return stall_look_ms;
}

}  // namespace vandrel
