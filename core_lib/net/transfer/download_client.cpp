#include "core_lib/net/transfer/download_client.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/current.h"
#include "core_lib/foundation/log.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/base/service_threads.h"
#include "core_lib/net/http/tls_sessions.h"
#include "core_lib/net/transfer/download_scheduler.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace {

// Nothing queued: the queue is looked at again when something wakes the thread, and
// this long after the last look at the latest.
constexpr auto idle_look = std::chrono::milliseconds(3600000);
constexpr auto idle_wait = std::chrono::milliseconds(50);
// Files refused for room: nothing tells of room freed, so the disk is looked at again
// this often while any waits.
constexpr auto room_look = std::chrono::milliseconds(15000);

// The downloader's view of the running core.
downloader_context context_of(net_base& net, transfer_slots& slots, tls_session_cache& sessions) {
    downloader_context context;
    context.no_data_timeout = net.config.download_timeout;
    context.min_rate_bytes_per_s = net.config.download_min_rate;
    context.stranger_turn = net.config.download_stranger_turn;
    context.peer_port = [&net] { return net.peer_port.load(); };
    context.take_stops = [&slots] { return slots.stopped_download_id.take_all(); };
    context.stopping = [&net] { return net.stopping(); };
    context.sessions = &sessions;
    context.retry_pause = net.config.download_retry_pause;
    context.retries = net.config.download_retries;
    return context;
}

}  // namespace

std::string download_progress_record(const mesk_output& d) {
    return Json(Json::object{{"action", "update_bytes_transferred"},
                             {"file_id", d.file_id},
                             {"chat_id", d.chat_id},
                             {"bytes_transferred", std::to_string(d.bytes_transferred)},
                             {"total_bytes", std::to_string(d.total_bytes)},
                             {"device", d.device},
                             {"filepath", d.filepath},
                             {"other_files", d.other_files}})
        .dump();
}

std::string download_error_record(const mesk_output& d) { return download_error_record(d.file_id, d.chat_id, d.error); }

std::string download_error_record(const std::string& file_id, const std::string& chat_id, const std::string& error) {
    return Json(
               Json::object{{"action", "download_error"}, {"file_id", file_id}, {"chat_id", chat_id}, {"error", error}})
        .dump();
}

void download_loop() {
    downloader state(
        context_of(current_net_base::get(), current<transfer_slots>::get(), current<tls_session_cache>::get()));
    // After a pass that failed (the store, say): when the queue is looked at again.
    std::int64_t look_again_ms = 0;
    std::int64_t room_look_ms = 0;
    // Whole files that a refused record or a kill left unrecorded arrive first.
    try {
        state.adopt_placed_files();
    } catch (const std::exception& e) {
        log_error("download", "taking up placed files failed: ", e.what());
    }
    while (!core_stopping()) {
        if (look_again_ms != 0 && now_ms() >= look_again_ms) {
            look_again_ms = 0;
            set_downloads_pending(true);
        }
        if (state.room_waits.empty()) {
            room_look_ms = 0;
        } else if (room_look_ms == 0 || now_ms() >= room_look_ms) {
            if (room_look_ms != 0) set_downloads_pending(true);
            room_look_ms = now_ms() + room_look.count();
        }
        try {
            state.give_up_stalled_strangers();
        } catch (const std::exception& e) {
            log_error("download", "the look at strangers' files failed: ", e.what());
        }
        try {
            // The flag is taken before the look, so a file stored during it is seen at
            // the next pass; with every slot taken it waits for one to free.
            state.pass(state.has_free_slot() && (take_downloads_pending() || state.take_due_retries()));
        } catch (const std::exception& e) {
            log_error("download", "pass failed: ", e.what());
            look_again_ms = now_ms() + std::chrono::milliseconds(failed_pass_retry).count();
        }
        if (state.running.empty()) {
            // Idle: asleep until a download is queued, a sender is seen, a file is due to
            // be tried again or recorded again, the look after a failure or for room is
            // due or the core stops.
            std::int64_t left = look_again_ms == 0 ? idle_look.count() : look_again_ms - now_ms();
            if (room_look_ms != 0) left = std::min(left, room_look_ms - now_ms());
            if (const std::optional<std::int64_t> due = state.next_retry_ms()) left = std::min(left, *due - now_ms());
            if (const std::optional<std::int64_t> due = state.next_record_ms()) left = std::min(left, *due - now_ms());
            if (const std::optional<std::int64_t> due = state.next_stall_look_ms())
                left = std::min(left, *due - now_ms());
            left = std::max<std::int64_t>(left, 1);
            wait_downloads_pending(std::chrono::milliseconds(left), core_stopping);
            continue;
        }
        state.io.restart();
        try {
            state.io.run_for(idle_wait);
        } catch (const std::exception& e) {
            // A step of a connection failed (a call to the store, say): its file ends
            // for want of data, and the thread goes on.
            log_error("download", "a transfer step failed: ", e.what());
        }
    }
    state.end_connections();
    // What arrived whole is placed before the core goes (the placer ends with what it
    // was given).
    try {
        state.place_batch(true);
    } catch (const std::exception& e) {
        log_error("download", "placing received files failed: ", e.what());
    }
    state.placer.stop();
    state.work.reset();
    state.io.restart();
    state.io.run_for(std::chrono::milliseconds(100));
}

void start_download_thread() { current_net_base::get().threads.start("mesk-download", download_loop); }

}  // namespace vandrel
