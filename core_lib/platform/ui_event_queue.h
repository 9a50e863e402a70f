// ui_event_queue: the events waiting for the interface, within a bound in bytes. They
// leave in the order they came, except that a later copy of an event that the interface
// only needs the latest of takes the place of the one waiting: the progress of one file
// ("update_bytes_transferred" by "file_id" and "chat_id", until that file's completion or
// error waits behind it), the notices whose latest copy says all ("peers_updated",
// "shared_files_updated", "pending_files_updated", "device_updated") and a peer's key
// change ("peer_key_changed" by "peer_id": the key told last is the one that counts).
// The latest copy of each such notice always waits, at worst as its bare word, and is
// never dropped for room that floods take. A "new_chat" is
// never dropped: it waits whole while there is room, then as the keys that name the chat
// (the interface reads the rest from the store), then as one {"action": "new_chats",
// "sender", "receiver"} for all of one pair's chats (read them with
// "/get_chats_for_peer"), and last as one {"action": "new_chats"} for every chat.
// Other events are dropped (and counted) when the queue is too full for them; the
// notices and texts that are not JSON ("core_started") keep room of their own.
// Thread-safe.
#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core_lib/foundation/peer_limits.h"

namespace vandrel {

// One way an event may wait: its text, the key under which a later copy takes its place
// ("" for none), and how full (in bytes) the queue may be with it.
struct ui_event_form {
    std::string text;
    std::string key;
    std::size_t fill_limit = 0;
};

// How an event waits: its forms, tried in order, and the key whose waiting copy it
// closes to later copies (a file's completion closes its progress).
struct ui_event_plan {
    std::vector<ui_event_form> forms;
    std::string closes;
};

// The plan for one event text in a queue of `bound` bytes.
ui_event_plan plan_ui_event(std::string text, std::size_t bound);

// What an event costs the queue: its text and the bookkeeping around it.
std::size_t ui_event_cost(const std::string& text);

class ui_event_queue {
public:
    explicit ui_event_queue(std::size_t bound = limits::ui_event_bytes) : bound_(bound) {}
    ui_event_queue(const ui_event_queue&) = delete;
    ui_event_queue& operator=(const ui_event_queue&) = delete;

    // Queues the event by its plan. True when the queue had nothing waiting and nobody
    // was taking from it: the caller arranges for take() to run.
    bool push(std::string text);
    // The oldest events, at most `most`, taken off the queue; `more` tells whether others
    // wait. When none wait, the next push returns true again.
    std::vector<std::string> take(std::size_t most, bool& more);

    std::size_t bytes() const;
    std::size_t size() const;
    // Events dropped for want of room, since the queue was made.
    std::size_t dropped() const;

private:
    struct entry {
        std::string text;
        std::string key;
        std::size_t cost = 0;
    };

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::list<entry> entries_;
    std::unordered_map<std::string, std::list<entry>::iterator> keyed_;
    std::size_t bytes_ = 0;
    std::size_t dropped_ = 0;
    bool taking_ = false;  // a take() is due: pushes need not ask for one
};

}  // namespace vandrel
