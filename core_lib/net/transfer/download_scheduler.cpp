#include "core_lib/net/transfer/download_scheduler.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "core_lib/foundation/byte_counts.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/peers/self_calls.h"
#include "core_lib/net/transfer/disk_room.h"
#include "core_lib/net/transfer/download_client.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/received_files.h"
#include "core_lib/store/service_flags.h"

namespace vandrel {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The longest pause before a file is tried again.
constexpr std::int64_t max_retry_pause_ms = 30000;
// A running file with no more than this left to come has the sender's next file
// follow it on its connection.
constexpr std::uint64_t follow_up_bytes = std::uint64_t{1} << 20;

// Of the offer it was fetched for only: never of one made again under its ids.
void set_status(const mesk_output& d, const std::string& status) {
    db_set_file_received_status(d.file_id, d.chat_id, status, d.offered);
}

void post_error(const mesk_output& d) { send_to_ui(download_error_record(d)); }

// Files placed whole but not recorded are given to the placer again this long after.
constexpr std::int64_t record_again_pause_ms = 1000;
// The files with a placing but no arrival that a start looks at in one read.
constexpr int placed_files_per_look = 256;

// The record of a file from its row (as db_get_next_queued_file_to_start reads it).
void take_row(mesk_output& d, const Json& row) {
    d.file_id = row["file_id"].string_value();
    d.chat_id = row["download_id"].string_value();
    d.offered = row["offered"].string_value();
    d.filepath = row["filename"].string_value();
    d.device = row["sender"].string_value();
    d.total_bytes = byte_count_or_zero(row["filesize"].string_value());
    d.done = false;
}

// What the store recorded of the placing of the file of that row.
file_placing placing_of_row(const Json& row) {
    return {row["file_id"].string_value(), row["download_id"].string_value(), row["offered"].string_value(),
            row["fileurl"].string_value(), row["placed_identity"].string_value()};
}

// Whether the store holds that offer of the file stopped (or holds it no more): a stop
// taken after a resume that queued it again ends nothing. A store that cannot tell
// leaves the stop to end it.
bool stop_stands(const mesk_output& d) {
    try {
        return db_get_received_file_status(d.file_id, d.chat_id, d.offered) != "queued";
    } catch (const std::exception& e) {
        log_error("download", "the status of ", d.file_id, " could not be read: ", e.what());
        return true;
    }
}

}  // namespace

downloader::downloader(downloader_context given) : context(std::move(given)) {
    connection_calls.no_data_timeout = context.no_data_timeout;
    connection_calls.sessions = context.sessions;
    connection_calls.writer = &writer;
    connection_calls.unreachable = [](const std::string& device) { notify_peers_updated(device); };
    // Only while the directory still holds the sender there, which needs no look into the
    // store on this network thread: once the address was taken from it, the proofs of
    // that address meet whatever key answers there. The rest reads the store: on the
    // proof pool.
    connection_calls.key_changed = [](const std::string& device, const std::string& address, const std::string& key) {
        if (get_peer_ip(device) == address) unprove_peer_at_soon(device, address, key);
    };
    connection_calls.set_status = set_status;
    connection_calls.save_progress = [](const mesk_output& d) {
        // Only a mark along the way: its end stores the position, and a later attempt
        // goes on from what the partial file holds.
        try {
            db_set_file_to_receive_progress(d.bytes_transferred, d.file_id);
        } catch (const std::exception& e) {
            log_error("download", "keeping the position failed: ", e.what());
        }
    };
    connection_calls.report_progress = [](const mesk_output& d) { send_to_ui(download_progress_record(d)); };
}

std::uint64_t downloader::still_to_write(const running_file* beside) const {
    std::uint64_t sum = 0;
    for (const running_file& other : running) {
        const mesk_output& d = *other.record;
        if (&other == beside || d.done) continue;
        sum = saturating_add(sum, d.total_bytes - std::min(d.total_bytes, d.bytes_transferred));
    }
    return sum;
}

std::optional<downloader::fetch_plan> downloader::ready_file(winrt_file_output& d, std::uint64_t& stored_bytes,
                                                             bool& settled, const Json& queued, bool quiet,
                                                             const running_file* beside) {
    const std::string& file_id = queued["file_id"].string_value();
    const std::string& download_id = queued["download_id"].string_value();
    settled = false;
    take_row(d, queued);
    d.peer_address = get_peer_ip(d.device);

    // Only the store says a file arrived (complete files are never queued again): a file
    // of the same name and size in the folder is some other file, kept where it is.
    d.bytes_transferred = 0;
    auto known = totals.find(download_id);
    if (known == totals.end()) known = totals.emplace(download_id, db_get_download_totals(download_id)).first;
    stored_bytes = byte_count_or_zero(queued["bytes_transferred"].string_value());
    d.other_files = progress_of_others(known->second, stored_bytes);
    d.last_progress_ms = 0;
    d.last_flush_ms = d.last_data_ms = now_ms();

    // The store before the interface: whoever hears of the error finds it stored.
    const auto fail = [&settled, &d, quiet](const std::string& word, const char* status) {
        if (quiet) return std::optional<fetch_plan>();
        set_error_once(d, word);
        if (status) set_status(d, status);
        post_error(d);
        d.done = true;
        settled = true;
        return std::optional<fetch_plan>();
    };
    // Under its name already, whole, from before a kill: it arrives as it is, also while
    // its sender is away.
    const file_placing recorded = placing_of_row(queued);
    if (quiet && d.adopt_placed(&recorded)) return std::nullopt;
    if (!quiet && d.adopt_placed(&recorded)) {
        d.bytes_transferred = d.total_bytes;
        d.done = true;
        return std::nullopt;
    }
    // A name or a path its file system would not take fails now, not after the whole
    // file was fetched.
    if (const std::string problem = d.path_problem(); !problem.empty()) return fail(problem, "error");
    if (d.peer_address.empty()) {
        if (!quiet) d.error = transfer_error::device_not_connected;
        return fail(transfer_error::device_not_connected, nullptr);
    }
    const std::string partial = d.partial_path();
    if (!d.create()) return fail(transfer_error::unknown_open_file_error, "error");
    std::optional<std::uint64_t> offset = d.size();
    if (!offset) return fail(transfer_error::could_not_get_filesize_for + partial, "error");
    // What an earlier attempt left is kept unless it cannot be part of this file.
    partial_on_disk disk;
    disk.partial_name = file_name_of_path(partial);
    disk.partial_bytes = *offset;
    if (resume_point_for(disk, d.file_id, d.total_bytes).kind == resume_kind::start_over) {
        if (quiet) return std::nullopt;
        if (!d.discard()) return fail(transfer_error::unknown_delete_error, "error");
        if (!d.create()) return fail(transfer_error::unknown_file_open_error, "error");
        offset = d.size();
        if (!offset) return fail(transfer_error::could_not_get_filesize_for + partial, "error");
    }
    // Not started when what it and the other running files still need would leave the
    // disk too little; fetched by itself once it fits.
    if (const std::optional<disk_space> space = disk_space_at(partial)) {
        const std::uint64_t needed = d.total_bytes - std::min(d.total_bytes, *offset);
        const std::string problem = room_problem(*space, saturating_add(needed, still_to_write(beside)));
        if (!problem.empty()) {
            if (quiet) return std::nullopt;
            fail(problem, "error");
            wait_for_room({d.file_id, d.chat_id, d.device, partial, needed});
            return std::nullopt;
        }
    }
    d.bytes_transferred = *offset;

    boost::system::error_code ec;
    std::string literal = d.peer_address;
    if (literal.size() > 2 && literal.front() == '[') literal = literal.substr(1, literal.size() - 2);
    const net::ip::address address = net::ip::make_address(literal, ec);
    if (ec) return fail(transfer_error::device_not_connected, "error");
    fetch_plan plan;
    plan.body =
        Json(Json::object{{"chat_id", download_id}, {"file_id", file_id}, {"offset", std::to_string(*offset)}}).dump();
    // This device as its own sender (the self test's loop-back): its own server and key.
    plan.own = is_own_device(d.device);
    if (plan.own && d.peer_address != own_loopback_address())
        return fail(transfer_error::device_not_connected, "error");
    plan.to = tcp::endpoint(address, plan.own ? own_rest_port() : context.peer_port());
    plan.key = plan.own ? own_key_sha256() : queued["sender_key"].string_value();
    return plan;
}

void downloader::start_file_download(running_file& f, const Json& queued) {
    winrt_file_output& d = *f.record;
    std::optional<fetch_plan> plan = ready_file(d, f.stored_bytes, f.settled_at_start, queued, false, &f);
    if (!plan) return;
    f.window_bytes = d.bytes_transferred;
    f.window_start_ms = now_ms();
    if (const auto found = kept.find(d.device); found != kept.end()) {
        // Closed as it goes unless this file takes it.
        held_connection connection = std::move(found->second);
        kept.erase(found);
        if (connection->reusable() && connection->goes_to(plan->to, plan->key)) {
            f.connection = std::move(connection);
            f.connection->reuse(f.record, std::move(plan->body));
            return;
        }
    }
    f.connection = held_connection(std::make_shared<download_connection>(io, f.record, connection_calls));
    f.connection->start(plan->to, std::move(plan->body), std::move(plan->key),
                        plan->own ? self_call_fields() : std::vector<std::pair<std::string, std::string>>());
}

void downloader::ready_follow_ups() {
    for (running_file& f : running) {
        const mesk_output& d = *f.record;
        if (f.looked_for_follow_up || !f.connection || d.done || context.stopping()) continue;
        // A large file runs long enough for the next one's request to be asked after it.
        if (d.total_bytes - std::min(d.total_bytes, d.bytes_transferred) > follow_up_bytes) continue;
        f.looked_for_follow_up = true;
        const Json next = db_get_next_queued_file_to_start(f.sender, busy_of(f.sender));
        if (!next["file_id"].is_string() || next["file_id"].string_value().empty()) continue;
        auto follow_up = std::make_shared<winrt_file_output>();
        std::uint64_t stored = 0;
        bool settled = false;
        std::optional<fetch_plan> plan = ready_file(*follow_up, stored, settled, next, true, nullptr);
        // Anything but a plain fetch from the same server starts on its own later.
        if (!plan || plan->own || !f.connection->goes_to(plan->to, plan->key)) continue;
        f.connection->follow(follow_up, std::move(plan->body));
        f.follow_up = std::move(follow_up);
        f.follow_up_stored_bytes = stored;
    }
}

void downloader::check_running(running_file& f, const std::vector<std::string>& stops) {
    mesk_output& d = *f.record;
    if (d.done) return;
    const std::int64_t now = now_ms();
    const std::int64_t window_ms = context.no_data_timeout.count();
    bool too_slow = false;
    if (now - f.window_start_ms >= window_ms) {
        const std::uint64_t got = d.bytes_transferred - std::min(d.bytes_transferred, f.window_bytes);
        too_slow = got * 1000 < context.min_rate_bytes_per_s * static_cast<std::uint64_t>(window_ms);
        f.window_bytes = d.bytes_transferred;
        f.window_start_ms = now;
    }
    const bool stalled = now - d.last_data_ms > window_ms;
    if (std::find(stops.begin(), stops.end(), d.chat_id) != stops.end() && stop_stands(d)) {
        // The stop stored its status: what ends here is only the transfer.
        d.error = transfer_error::stopped_by_user;
        f.stopped = true;
        d.done = true;
        f.end_connection();
        return;
    }
    if (gives_way(f, too_slow || stalled)) {
        // Its place in the queue stays; what it holds is kept for later.
        f.yielded = true;
        d.done = true;
        f.end_connection();
        yielded_now.insert(f.group);
        yielded_at[f.group] = now;
        return;
    } else if (stalled) {
        d.error = transfer_error::timed_out;
    } else {
        return;
    }
    set_status(d, "error");
    f.end_stored = true;
    d.done = true;
    f.end_connection();
}

bool downloader::settle(running_file& f) {
    winrt_file_output& d = *f.record;
    const bool arrived = !f.settled_at_start && d.bytes_transferred == d.total_bytes;
    // Its follow-up's answer is read on the same connection now (the connection went on
    // with it); otherwise the follow-up never started and stays queued for a later look.
    const bool carries_on = f.follow_up && f.connection && f.connection->carries(*f.follow_up);
    if (carries_on) {
        // The connection stays with the file that follows.
    } else if (arrived && f.connection && f.connection->reusable()) {
        kept[d.device] = std::move(f.connection);
    } else {
        f.end_connection();
    }
    if (!carries_on) f.follow_up.reset();
    if (f.settled_at_start) {
        retries.erase(d.file_id);
    } else {
        record_outcome(f, arrived);
    }
    if (!carries_on) return false;
    f.record = std::move(f.follow_up);
    f.stored_bytes = f.follow_up_stored_bytes;
    f.looked_for_follow_up = false;
    // The others as they stand now it starts, the one before it counted.
    if (const auto known = totals.find(f.record->chat_id); known != totals.end())
        f.record->other_files = progress_of_others(known->second, f.stored_bytes);
    f.window_bytes = f.record->bytes_transferred;
    f.window_start_ms = f.record->last_data_ms = f.record->last_flush_ms = now_ms();
    return true;
}

void downloader::record_outcome(running_file& f, bool arrived) {
    winrt_file_output& d = *f.record;
    // Its row went meanwhile (the peer's chats were erased): what came of it goes too,
    // also when an offer was made again under the same ids.
    if (db_get_received_file_status(d.file_id, d.chat_id, d.offered).empty()) {
        retries.erase(d.file_id);
        remove_partial_files({{d.file_id, d.filepath, d.chat_id}});
        return;
    }
    // Its sender no longer has the file: what came of it can never be made whole.
    const bool gone = !arrived && d.error == transfer_error::remote_file_not_found;
    if (gone) {
        remove_partial_files({{d.file_id, d.filepath, d.chat_id}});
        d.bytes_transferred = 0;
    }
    // A part of a file goes to disk for a later attempt. A disk that failed to write it
    // lost it (its partial file is dropped): that is how the file ends, whatever else
    // ended it.
    if (std::string lost; !arrived && !gone && !d.flush(lost)) {
        d.error = lost;
        d.may_retry = false;
        f.yielded = false;
        d.bytes_transferred = 0;
    }
    const auto known = totals.find(d.chat_id);
    if (known != totals.end()) {
        std::uint64_t& bytes = known->second.bytes;
        bytes = bytes - std::min(bytes, f.stored_bytes) + d.bytes_transferred;
        // Files that ran beside it may have ended since it started.
        d.other_files = progress_of_others(known->second, d.bytes_transferred);
    }
    if (f.yielded) {
        // Still queued: its next start goes on from what reached the disk.
        db_set_file_to_receive_progress(d.bytes_transferred, d.file_id);
        return;
    }
    send_to_ui(download_progress_record(d));
    if (arrived) {
        retries.erase(d.file_id);
        // Its position is stored with its arrival.
        batch.add(f.record);
        return;
    }
    db_set_file_to_receive_progress(d.bytes_transferred, d.file_id);
    if (f.stopped) {
        // Told in its place among the controls of its download: not once a resume queued
        // it again (it goes on from its partial file at the next look).
        const std::lock_guard<std::mutex> order(download_order());
        if (db_get_received_file_status(d.file_id, d.chat_id, d.offered) == "stopped") post_error(d);
        return;
    }
    if (d.may_retry && try_again_later(f)) return;
    if (!f.end_stored) set_status(d, "error");
    set_error_once(d, transfer_error::unknown_error);
    post_error(d);
}

bool downloader::try_again_later(running_file& f) {
    const winrt_file_output& d = *f.record;
    pending_retry& retry = retries[d.file_id];
    if (retry.tries >= context.retries) {
        retries.erase(d.file_id);
        return false;
    }
    std::int64_t pause = context.retry_pause.count();
    for (unsigned i = 0; i < retry.tries && pause < max_retry_pause_ms; ++i) pause *= 2;
    pause = std::min(pause, max_retry_pause_ms);
    ++retry.tries;
    retry.due_ms = now_ms() + pause;
    retry.looked_for = false;
    retry.download_id = d.chat_id;
    retry.sender = f.sender;
    // The interface sees the transfer cut and then go on; a sender's "later" is no cut.
    if (d.error == transfer_error::connection_closed) post_error(d);
    return true;
}

std::optional<std::int64_t> downloader::next_retry_ms() const {
    std::optional<std::int64_t> next;
    for (const auto& entry : retries) {
        if (entry.second.looked_for) continue;
        if (!next || entry.second.due_ms < *next) next = entry.second.due_ms;
    }
    return next;
}

bool downloader::take_due_retries() {
    const std::int64_t now = now_ms();
    bool due = false;
    for (auto& entry : retries) {
        if (entry.second.looked_for || entry.second.due_ms > now) continue;
        entry.second.looked_for = true;
        due = true;
    }
    return due;
}

void downloader::place_batch(bool now) {
    bool busy = false;
    {
        std::lock_guard<std::mutex> lock(placing_mutex);
        busy = placing.size() > unrecorded.size();
    }
    // Taken first: a failing store places no file twice.
    std::vector<std::shared_ptr<winrt_file_output>> files = batch.take_due(now, !running.empty(), busy);
    {
        std::lock_guard<std::mutex> lock(placing_mutex);
        for (const auto& f : files) placing.emplace_back(f->device, f->file_id);
        // Those placed but not recorded are in `placing` still, and are not fetched again.
        if (!unrecorded.empty() && (now || now_ms() >= record_again_ms)) {
            files.insert(files.end(), unrecorded.begin(), unrecorded.end());
            unrecorded.clear();
        }
    }
    if (files.empty()) return;
    std::function<void()> job = [this, files = std::move(files)] {
        // Held until placed, also when placing fails: the store then still has them
        // queued, and the next look fetches what their partial files lack. Those placed
        // whose record failed stay held, to be recorded again.
        std::vector<std::shared_ptr<winrt_file_output>> again;
        struct let_go {
            downloader& d;
            const std::vector<std::shared_ptr<winrt_file_output>>& files;
            const std::vector<std::shared_ptr<winrt_file_output>>& again;
            ~let_go() {
                std::lock_guard<std::mutex> lock(d.placing_mutex);
                for (const auto& f : files) {
                    if (std::find(again.begin(), again.end(), f) != again.end()) continue;
                    const auto it =
                        std::find(d.placing.begin(), d.placing.end(), std::make_pair(f->device, f->file_id));
                    if (it != d.placing.end()) d.placing.erase(it);
                }
                d.unrecorded.insert(d.unrecorded.end(), again.begin(), again.end());
                d.placed = true;
                if (!again.empty()) d.record_again_ms = now_ms() + record_again_pause_ms;
                // The download thread, idle perhaps, looks again at once: the files let go
                // held back any queued under their ids (an offer made again, a file lost
                // and fetched again), and it learns when to give those not recorded again.
                set_downloads_pending(true);
            }
        } held{*this, files, again};
        complete_files(files, &flushers, again);
    };
    std::string name = "placing received files";
    if (!placer.push(name, job)) job();
}

std::optional<std::int64_t> downloader::next_record_ms() {
    std::lock_guard<std::mutex> lock(placing_mutex);
    if (unrecorded.empty()) return std::nullopt;
    return record_again_ms;
}

void downloader::adopt_placed_files() {
    // Page by page in the order of their ids, each row settled as it is looked at, so
    // that a start takes each once and rows it cannot take hold up none behind them.
    std::string after;
    for (;;) {
        const std::vector<Json> rows = db_get_placed_unfinished_files(after, placed_files_per_look);
        std::vector<unplaced_file> unplaced;
        for (const Json& row : rows) {
            auto f = std::make_shared<winrt_file_output>();
            take_row(*f, row);
            const file_placing recorded = placing_of_row(row);
            if (f->adopt_placed(&recorded)) {
                f->bytes_transferred = f->total_bytes;
                batch.add(std::move(f));
                continue;
            }
            // Not the file placed there (or a record that proves nothing): its placing
            // goes; it goes on from its partial file if one is left, else from its first
            // byte.
            unplaced.push_back({f->file_id, f->chat_id, f->offered, !f->partial_file_left()});
        }
        db_clear_file_placings(unplaced);
        place_batch(true);
        if (rows.size() < static_cast<std::size_t>(placed_files_per_look)) return;
        after = rows.back()["file_id"].string_value();
    }
}

void downloader::pass(bool look_at_queue) {
    if (context.stopping()) return;
    // Connections kept for a sender's next file serve this pass only, however it ends.
    struct end_kept_after {
        downloader& d;
        ~end_kept_after() { d.end_kept(); }
    } kept_for_this_pass{*this};
    // A stop is for what runs (or is queued: those the store marked) when it is given;
    // taken here whether or not anything of it runs, so it never ends a later fetch.
    const std::vector<std::string> stops = context.take_stops();
    // A stopped download's files wait for no try again.
    for (auto it = retries.begin(); it != retries.end();) {
        const bool stopped = std::find(stops.begin(), stops.end(), it->second.download_id) != stops.end();
        it = stopped ? retries.erase(it) : std::next(it);
    }
    // Nor for room.
    std::erase_if(room_waits, [&](const room_wait& wait) {
        return std::find(stops.begin(), stops.end(), wait.download_id) != stops.end();
    });
    if (look_at_queue || placed.exchange(false)) totals.clear();
    yielded_now.clear();
    served_waits.clear();
    bool ended = false;
    std::vector<running_file> going_on;
    for (auto it = running.begin(); it != running.end();) {
        check_running(*it, stops);
        // A follow-up of a stopped download never starts.
        if (it->follow_up && std::find(stops.begin(), stops.end(), it->follow_up->chat_id) != stops.end()) {
            if (it->connection) it->connection->drop_follow();
            it->follow_up.reset();
        }
        // Ended from outside while pieces of it still wait for the disk: it is settled
        // once they are written, as what its file then holds.
        if (!it->record->done || writer.holds(it->record->file_id)) {
            ++it;
            continue;
        }
        // Erased first: a failing store leaves no file running twice.
        running_file f = std::move(*it);
        it = running.erase(it);
        ended = true;
        if (settle(f)) going_on.push_back(std::move(f));
    }
    for (running_file& f : going_on) running.push_back(std::move(f));
    // A file that ended makes way for the next at once.
    if (ended || look_at_queue) start_next_files();
    ready_follow_ups();
    place_batch(false);
}

}  // namespace vandrel
