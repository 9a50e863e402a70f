#include "core_lib/net/delivery/resend_loop.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/net/http/https_client.h"
#include "core_lib/net/peers/peer_api.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

namespace {

constexpr int files_per_notice = 1000;
static_assert(resend_call_time <= post_json_deadline, "a delivery's call is a peer call");
// Passes under way at once: those of peers that answered their last call, and the others.
constexpr unsigned answering_workers = 8;
constexpr unsigned other_workers = 16;
// A pass may be queued for every peer the directory holds (peer_addresses.h).
constexpr std::size_t peers_in_directory = limits::known_devices + limits::known_peers;

resend_deliveries& deliveries() { return current<resend_deliveries>::get(); }

Json parse_answer(const std::string& answer) {
    std::string err;
    return Json::parse(answer, err);
}

bool accepted(const Json& reply) { return reply["status"].is_string() && reply["status"].string_value() == "success"; }

// The peer's error code when it refused the chat for good, else "".
std::string final_refusal(const Json& reply) {
    if (!reply["status"].is_string() || reply["status"].string_value() != "error") return "";
    const std::string& code = reply["error_code"].string_value();
    return refused_for_good(code) ? code : "";
}

// A refusal for now: the peer has no room for this device's requests at the moment.
bool refused_for_now(const Json& reply) {
    return reply["status"].is_string() && reply["status"].string_value() == "error" &&
           reply["error_code"].string_value() == "busy";
}

void tell_sent(const std::string& chat_id) {
    send_to_ui(Json(Json::object{{"action", "mark_chat_as_sent"}, {"id", chat_id}}).dump());
}

void mark_failed(const std::string& chat_id, const std::string& peer, const std::string& code) {
    log_warning("resend", "chat ", chat_id, " refused by ", peer, ": ", log_peer_text(code));
    db_mark_chat_failed(chat_id);
    tell_chat_failed(chat_id, peer, code);
}

// One peer's pass: its calls, and where it stopped.
struct pass {
    std::string peer;
    bool called = false;
    std::optional<pass_outcome> stopped;

    // The peer's answer; nothing when it gave none or refused for now: the pass ends
    // there (a peer that gave none is pinged first). A chat of this device's user goes
    // only to the key pinned for the peer when the chat was read (`written_key`).
    std::optional<Json> call(const std::string& endpoint, const std::string& body,
                             const std::string& written_key = "") {
        const std::string answer =
            post_to_peer_api(peer, endpoint, body, default_answer_limit, resend_call_time, written_key);
        if (answer.empty()) {
            check_peer_connection(peer);
            stopped = pass_outcome::unanswered;
            return std::nullopt;
        }
        Json reply = parse_answer(answer);
        if (refused_for_now(reply)) {
            stopped = called ? pass_outcome::taken_then_busy : pass_outcome::busy;
            called = true;
            return std::nullopt;
        }
        called = true;
        return reply;
    }
    bool goes_on() const { return !stopped && !core_stopping(); }
    pass_outcome outcome() const {
        return stopped ? *stopped : called ? pass_outcome::answered : pass_outcome::nothing_due;
    }
};

void deliver_texts(pass& p) {
    while (p.goes_on()) {
        const std::vector<Json> batch = db_get_unsent_chats(p.peer, "text");
        if (batch.empty()) return;
        bool progress = false;
        for (const Json& chat : batch) {
            if (!p.goes_on()) return;
            const Json body(Json::object{{"type", chat["type"]},
                                         {"sender", chat["sender"]},
                                         {"receiver", chat["receiver"]},
                                         {"data", chat["data"]},
                                         {"id", chat["id"]}});
            const std::optional<Json> reply = p.call("/create_chat", body.dump(), chat["receiver_key"].string_value());
            if (!reply) return;
            if (accepted(*reply)) {
                db_mark_chat_sent(chat["id"].string_value());
                tell_sent(chat["id"].string_value());
                progress = true;
            } else if (const std::string code = final_refusal(*reply); !code.empty()) {
                mark_failed(chat["id"].string_value(), p.peer, code);
                progress = true;
            }
        }
        if (!progress) return;
    }
}

void deliver_offers(pass& p) {
    while (p.goes_on()) {
        const std::vector<Json> batch = db_get_unsent_chats(p.peer, "upload");
        if (batch.empty()) return;
        bool progress = false;
        for (const Json& chat : batch) {
            if (!p.goes_on()) return;
            const std::string& id = chat["id"].string_value();
            const std::vector<Json> files = db_get_unsent_files_of_upload(id);
            if (files.empty()) {
                // Marked by the statement that finds nothing left to offer: files stored
                // or reset since they were read (a page of a pick, a "/resend") keep it
                // unsent, and the next round offers them.
                if (db_mark_upload_sent_if_offered(id)) tell_sent(id);
                progress = true;
                continue;
            }
            const Json offer(Json::object{{"type", "download"},
                                          {"sender", chat["sender"]},
                                          {"receiver", chat["receiver"]},
                                          {"id", id},
                                          {"data", Json::object{{"files", Json::array(files.begin(), files.end())}}}});
            const std::optional<Json> reply = p.call("/create_chat", offer.dump(), chat["receiver_key"].string_value());
            if (!reply) return;
            if (accepted(*reply)) {
                std::vector<std::string> ids;
                ids.reserve(files.size());
                for (const Json& file : files) ids.push_back(file["id"].string_value());
                db_mark_file_to_send_sent(ids);
                progress = true;
            } else if (const std::string code = final_refusal(*reply); !code.empty()) {
                mark_failed(id, p.peer, code);
                progress = true;
            }
        }
        if (!progress) return;
    }
}

void deliver_completion_notices(pass& p) {
    while (p.goes_on()) {
        const std::vector<Json> rows = db_get_files_to_receive(p.peer, "complete", files_per_notice);
        if (rows.empty()) return;
        const Json notice(Json::object{{"files", Json::array(rows.begin(), rows.end())}});
        const std::optional<Json> reply = p.call("/completed_downloads", notice.dump());
        if (!reply || !accepted(*reply)) return;
        db_set_files_to_receive_status("complete_sent", rows);
    }
}

job_pool& lane_pool(resend_deliveries& d, delivery_lane lane) {
    return lane == delivery_lane::answering ? d.answering : d.others;
}

void run_next_pass(delivery_lane lane);

// One more job for a peer just queued in the lane; a pool that takes none (the core
// stops) leaves the peer owed instead.
void hand_to_lane(delivery_lane lane, const std::string& peer) {
    resend_deliveries& d = deliveries();
    std::string name = "resend";
    std::function<void()> job = [lane] { run_next_pass(lane); };
    if (lane_pool(d, lane).push(name, job)) return;
    std::lock_guard<std::mutex> lock(d.mutex);
    auto it = d.schedule.peers.find(peer);
    if (it == d.schedule.peers.end() || it->second.now != delivery_schedule::phase::queued) return;
    it->second.now = delivery_schedule::phase::idle;
    it->second.owed = true;
}

// On a lane's worker: the pass of the peer its turn is for.
void run_next_pass(delivery_lane lane) {
    resend_deliveries& d = deliveries();
    std::optional<std::string> peer;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        peer = start_next_pass(d.schedule, lane);
    }
    if (!peer) return;
    pass_outcome outcome = pass_outcome::nothing_due;
    if (!core_stopping()) {
        // A failing store ends this peer's pass, not the loop: what is unsent stays
        // for the next wake-up.
        try {
            outcome = resend_unsent(*peer);
        } catch (const std::exception& e) {
            log_error("resend", "to ", *peer, " failed: ", e.what());
        }
    }
    std::optional<delivery_lane> again;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        again = end_pass(d.schedule, *peer, outcome, delivery_clock::now());
    }
    if (again && !core_stopping()) hand_to_lane(*again, *peer);
    // Its wait began: the loop sets its time to come back to it.
    if (outcome == pass_outcome::unanswered || outcome == pass_outcome::busy ||
        outcome == pass_outcome::taken_then_busy)
        wake_resend_timers();
}

// A pass for the peer, or, while one runs or it backs off, one owed to it. A peer met
// for the first time in this run that took chats before starts among those that answer.
void start_deliveries(const std::string& peer) {
    resend_deliveries& d = deliveries();
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        known = schedule_knows(d.schedule, peer);
    }
    bool answered_before = false;
    try {
        answered_before = !known && db_peer_took_a_chat(peer);
    } catch (const std::exception& e) {
        // Unknown: it starts among the others.
        log_error("resend", "cannot read what ", peer, " took before: ", e.what());
    }
    std::optional<delivery_lane> lane;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        if (answered_before) note_answered_before(d.schedule, peer);
        lane = ask_pass(d.schedule, peer, delivery_clock::now());
    }
    if (lane) hand_to_lane(*lane, peer);
}

// The passes owed to peers whose wait is over; when the next comes due.
std::optional<delivery_clock::time_point> start_due_passes() {
    resend_deliveries& d = deliveries();
    std::vector<std::pair<std::string, delivery_lane>> due;
    std::optional<delivery_clock::time_point> next;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        due = queue_due_passes(d.schedule, delivery_clock::now());
        next = next_due(d.schedule);
    }
    for (const auto& [id, lane] : due) hand_to_lane(lane, id);
    return next;
}

// A pass for every peer in the directory; the others are forgotten.
void start_every_pass() {
    const std::vector<std::string> peers = transfer_peer_ids();
    {
        resend_deliveries& d = deliveries();
        std::lock_guard<std::mutex> lock(d.mutex);
        forget_absent(d.schedule, std::set<std::string>(peers.begin(), peers.end()));
    }
    for (const std::string& peer : peers) {
        if (core_stopping()) return;
        start_deliveries(peer);
    }
}

}  // namespace

resend_deliveries::resend_deliveries()
    : answering(answering_workers, peers_in_directory + 1, "mesk-deliver"),
      others(other_workers, peers_in_directory + 1, "mesk-try") {}

bool refused_for_good(const std::string& error_code) {
    // Codes that name a limit or a malformed part of the chat; "forbidden" (a claim not
    // proven yet), "busy" and "internal_error" may pass.
    return error_code == "id_taken" || starts_with(error_code, "too_") || starts_with(error_code, "invalid_") ||
           starts_with(error_code, "empty_");
}

void resend_loop() {
    moodycamel::BlockingConcurrentQueue<bool>& queue = resend_queue();
    bool held = false;
    std::optional<delivery_clock::time_point> retry_at;
    while (!core_stopping()) {
        bool wake = false;
        // Asleep until a wake-up (the stop pushes one too), a newcomer's wake-up held
        // back is due, or a peer's wait for its next pass is over.
        std::optional<delivery_clock::duration> patience;
        if (held) patience = newcomer_wake_pause;
        if (retry_at) {
            const auto left = std::max(*retry_at - delivery_clock::now(), delivery_clock::duration::zero());
            patience = patience ? std::min(*patience, left) : left;
        }
        bool got = true;
        if (patience) {
            got = queue.wait_dequeue_timed(wake, std::chrono::duration_cast<std::chrono::microseconds>(*patience));
        } else {
            queue.wait_dequeue(wake);
        }
        if (core_stopping()) return;
        retry_at = start_due_passes();
        if (got && !wake) {
            held = newcomer_wake_held();
            continue;
        }
        if (!got && !held_newcomer_wake_due()) {
            held = newcomer_wake_held();
            continue;
        }
        // Wake-ups that came meanwhile are served by this pass.
        while (queue.try_dequeue(wake)) {}
        held = newcomer_wake_held();
        start_every_pass();
        retry_at = start_due_passes();
    }
}

pass_outcome resend_unsent(std::string peer) {
    if (get_peer_ip(peer).empty()) return pass_outcome::nothing_due;
    log_debug("resend", "sending unsent chats to ", peer);
    pass p;
    p.peer = std::move(peer);
    deliver_texts(p);
    deliver_offers(p);
    deliver_completion_notices(p);
    return p.outcome();
}

void check_peer_connection(std::string peer) {
    const std::string answer = post_to_peer_api(peer, "/ping", Json(Json::object{{"device_id", get_userid()}}).dump(),
                                                default_answer_limit, connection_check_time);
    const Json reply = parse_answer(answer);
    if (reply["remote_id"].is_string() && !reply["remote_id"].string_value().empty()) return;
    notify_peers_updated(peer);
    send_to_ui(
        Json(Json::object{{"action", "feedback_for_peer"}, {"peer_id", peer}, {"feedback", "Disconnected"}}).dump());
}

}  // namespace vandrel
