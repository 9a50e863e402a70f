#include "core_lib/net/transfer/arrival_batch.h"

#include <algorithm>
#include <utility>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/net/transfer/download_client.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/received_files.h"

namespace vandrel {

namespace {

// Whole files wait in a batch this large at most, and this long after the first, so that
// many small files share one sync; a file alone is placed at once.
constexpr std::size_t batch_files = 64;
constexpr std::int64_t batch_hold_ms = 200;

}  // namespace

void arrival_batch::add(std::shared_ptr<winrt_file_output> file) {
    if (whole.empty()) whole_since_ms = now_ms();
    whole.push_back(std::move(file));
}

std::vector<std::string> arrival_batch::held_of(const std::string& sender) const {
    std::vector<std::string> held;
    for (const auto& w : whole) {
        if (w->device == sender) held.push_back(w->file_id);
    }
    return held;
}

std::vector<std::shared_ptr<winrt_file_output>> arrival_batch::take_due(bool now, bool others_running, bool placing) {
    if (whole.empty()) return {};
    const bool held_long_enough = now_ms() - whole_since_ms >= batch_hold_ms && !placing;
    if (!now && whole.size() < batch_files && others_running && !held_long_enough) return {};
    std::vector<std::shared_ptr<winrt_file_output>> files = std::move(whole);
    whole.clear();
    return files;
}

void complete_files(const std::vector<std::shared_ptr<winrt_file_output>>& files, job_pool* flushers,
                    std::vector<std::shared_ptr<winrt_file_output>>& unrecorded) {
    if (files.empty()) return;
    std::vector<winrt_file_output*> outputs;
    outputs.reserve(files.size());
    for (const auto& f : files) outputs.push_back(f.get());
    const std::vector<placing_outcome> outcomes = complete_whole_files(outputs, flushers);
    // Known before the store is asked anything more, which may fail too.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (outcomes[i] == placing_outcome::unrecorded) unrecorded.push_back(files[i]);
    }
    std::vector<arrived_file> whole;
    std::vector<unplaced_file> gone_from_place;
    for (std::size_t i = 0; i < files.size(); ++i) {
        winrt_file_output& f = *files[i];
        if (outcomes[i] == placing_outcome::arrived) whole.push_back({f.device, f.filepath, f.file_id});
        if (outcomes[i] == placing_outcome::lost) {
            // Not where it was placed as it was placed: nothing of it is left, and nothing
            // there is taken for it again.
            gone_from_place.push_back({f.file_id, f.chat_id, f.offered, true});
            continue;
        }
        if (outcomes[i] != placing_outcome::not_placed) continue;
        // Its offer went meanwhile (its peer's chats were erased), and with it what came
        // of it: nothing is told, nor set on an offer made again under its ids.
        if (db_get_received_file_status(f.file_id, f.chat_id, f.offered).empty()) {
            remove_partial_files({{f.file_id, f.filepath, f.chat_id}});
            continue;
        }
        if (const std::string lost = f.disk_failure(); !lost.empty()) {
            // What it held is gone: it is fetched again from its first byte.
            f.error = lost;
            f.bytes_transferred = 0;
            db_set_file_to_receive_progress(0, f.file_id);
        } else {
            show_toast(transfer_error::rename_error, f.filepath);
            f.error = transfer_error::rename_error;
        }
        // The store before the interface, which hears of it as of every other end.
        db_set_file_received_status(f.file_id, f.chat_id, "error", f.offered);
        send_to_ui(download_error_record(f));
    }
    // Fetched again from its first byte while it is queued; a stopped one waits for the
    // user. The interface sees the bytes go back.
    db_clear_file_placings(gone_from_place);
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (outcomes[i] != placing_outcome::lost) continue;
        files[i]->bytes_transferred = 0;
        send_to_ui(download_progress_record(*files[i]));
    }
    if (whole.empty()) return;
    trigger_resend();
    // An older offer of the same name from the same sender that stopped part-way is
    // superseded by this one: what came of it goes.
    remove_partial_files(db_take_superseded_files(whole));
}

}  // namespace vandrel
