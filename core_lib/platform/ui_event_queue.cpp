#include "core_lib/platform/ui_event_queue.h"

#include <utility>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/log.h"

namespace vandrel {

namespace {

// What an event costs beyond its text: its list and map nodes and their strings.
constexpr std::size_t event_overhead = 160;

// How full the queue may be with each kind of event, as shares of the bound. A chat
// waits whole in the first quarter and by its name in the first half, so that other
// events keep room beside a flood of chats; the events peers make in floods (progress,
// feedback, mirrored notifications) may fill three quarters. The notices, the other
// events and the chat notices of each pair may fill all but the last sixteenth, which
// is kept for the one notice of every chat and the bare word of each notice (a few,
// each waiting once): so no chat and no notice's latest copy is ever dropped.
struct fill_limits {
    std::size_t whole_chat;
    std::size_t named_chat;
    std::size_t droppable;
    std::size_t kept;
    std::size_t reserved;  // the last sixteenth too
};

fill_limits limits_of(std::size_t bound) {
    return {bound / 4, bound / 2, bound - bound / 4, bound - bound / 16, bound};
}

std::string progress_key(const Json& event) {
    return "progress\n" + event["file_id"].string_value() + "\n" + event["chat_id"].string_value();
}

std::string dumped(Json::object object) { return Json(std::move(object)).dump(); }

void plan_new_chat(ui_event_plan& plan, const Json& event, const fill_limits& fill) {
    const Json& info = event["info"];
    const std::string& sender = info["sender"].string_value();
    const std::string& receiver = info["receiver"].string_value();
    const std::string named = dumped({{"action", "new_chat"},
                                      {"info", Json::object{{"id", info["id"]},
                                                            {"receiver", info["receiver"]},
                                                            {"sender", info["sender"]},
                                                            {"type", info["type"]}}}});
    plan.forms.push_back({named, "", fill.named_chat});
    plan.forms.push_back({dumped({{"action", "new_chats"}, {"receiver", receiver}, {"sender", sender}}),
                          "new_chats\n" + sender + "\n" + receiver, fill.kept});
    plan.forms.push_back({dumped({{"action", "new_chats"}}), "new_chats", fill.reserved});
}

}  // namespace

std::size_t ui_event_cost(const std::string& text) { return text.size() + event_overhead; }

ui_event_plan plan_ui_event(std::string text, std::size_t bound) {
    const fill_limits fill = limits_of(bound);
    std::string err;
    const Json event = Json::parse(text, err);
    const std::string& action = event["action"].string_value();
    ui_event_plan plan;
    if (action == "new_chat") {
        plan.forms.push_back({std::move(text), "", fill.whole_chat});
        plan_new_chat(plan, event, fill);
    } else if (action == "update_bytes_transferred") {
        plan.forms.push_back({std::move(text), progress_key(event), fill.droppable});
    } else if (action == "download_completed" || action == "download_error") {
        plan.closes = progress_key(event);
        plan.forms.push_back({std::move(text), "", fill.kept});
    } else if (action == "peers_updated" || action == "shared_files_updated" || action == "device_updated" ||
               action == "pending_files_updated") {
        // What it holds while there is room (the pending files' whole list only where
        // floods may go); else its bare word, which the last sixteenth always has room
        // for, in place of the copy waiting ("/get_pending_files" reads the list).
        std::string word = dumped({{"action", action}});
        if (text != word) {
            plan.forms.push_back(
                {std::move(text), action, action == "pending_files_updated" ? fill.droppable : fill.kept});
        }
        plan.forms.push_back({std::move(word), action, fill.reserved});
    } else if (action == "peer_key_changed") {
        // The user's erase trusts the key told last: the interface must see that one, in
        // the last sixteenth if need be (one per peer, each told at most every few seconds).
        std::string key = action + "\n" + event["peer_id"].string_value();
        plan.forms.push_back({text, key, fill.kept});
        plan.forms.push_back({std::move(text), std::move(key), fill.reserved});
    } else if (action == "feedback_for_peer" || action == "mirror_notification") {
        plan.forms.push_back({std::move(text), "", fill.droppable});
    } else {
        // Every other event, "core_started" and other texts that are not JSON among them.
        plan.forms.push_back({std::move(text), "", fill.kept});
    }
    return plan;
}

bool ui_event_queue::push(std::string text) {
    ui_event_plan plan = plan_ui_event(std::move(text), bound_);
    std::size_t dropped_now = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!plan.closes.empty()) keyed_.erase(plan.closes);
        // A copy waiting under one of the event's keys takes the event in its place.
        auto place = entries_.end();
        for (ui_event_form& form : plan.forms) {
            if (form.key.empty()) continue;
            auto found = keyed_.find(form.key);
            if (found == keyed_.end()) continue;
            entry& waiting = *found->second;
            const std::size_t cost = ui_event_cost(form.text);
            if (bytes_ - waiting.cost + cost <= form.fill_limit) {
                bytes_ = bytes_ - waiting.cost + cost;
                waiting.text = std::move(form.text);
                waiting.cost = cost;
                return false;
            }
            // Grown past its room: the event takes the first form that fits, in that place.
            bytes_ -= waiting.cost;
            place = entries_.erase(found->second);
            keyed_.erase(found);
            break;
        }
        for (ui_event_form& form : plan.forms) {
            const std::size_t cost = ui_event_cost(form.text);
            if (bytes_ + cost > form.fill_limit) continue;
            auto added = entries_.insert(place, entry{std::move(form.text), form.key, cost});
            bytes_ += cost;
            if (!form.key.empty()) keyed_[form.key] = added;
            const bool ask = !taking_;
            taking_ = true;
            return ask;
        }
        dropped_now = ++dropped_;
    }
    if (dropped_now % 1000 == 1) log_warning("ui events", dropped_now, " dropped for want of room");
    return false;
}

std::vector<std::string> ui_event_queue::take(std::size_t most, bool& more) {
    std::vector<std::string> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    while (taken.size() < most && !entries_.empty()) {
        entry& first = entries_.front();
        // The key may name a later copy already (one queued after this one was closed).
        auto keyed = first.key.empty() ? keyed_.end() : keyed_.find(first.key);
        if (keyed != keyed_.end() && keyed->second == entries_.begin()) keyed_.erase(keyed);
        bytes_ -= first.cost;
        taken.push_back(std::move(first.text));
        entries_.pop_front();
    }
    more = !entries_.empty();
    taking_ = more;
    return taken;
}

std::size_t ui_event_queue::bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

std::size_t ui_event_queue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

std::size_t ui_event_queue::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace vandrel
