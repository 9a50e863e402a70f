// The download thread's slot policy: which group's files start, small files beside
// each other in one slot, files refused for room, and who a file yields to: known
// peers' files never wait for strangers', and strangers take turns.
#include "core_lib/net/transfer/download_scheduler.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core_lib/foundation/byte_counts.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/peer_address.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/transfer/disk_room.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/peer_addresses.h"

namespace vandrel {

namespace {

// Files refused for room that are remembered to be fetched by themselves.
constexpr std::size_t room_waits_kept = 256;
// Files this small run a few at once in their group's slot, each on a connection of its
// own: each waits mostly on its round trip, not on the link.
constexpr std::uint64_t small_file_bytes = std::uint64_t{64} << 10;
constexpr std::size_t small_files_per_group = 3;
// How often the store is asked which senders wait, at most, while files run.
constexpr std::int64_t waiting_look_ms = 1000;

// A known peer's slot group: no address group has this form.
constexpr const char* known_group_prefix = "known ";

bool is_known_group(const std::string& group) { return group.rfind(known_group_prefix, 0) == 0; }

// The slot a sender's files take: a known peer's its own, a stranger's its address
// group's; "" when its address is not known.
std::string slot_group_of(const std::string& sender) {
    std::string group = address_group(get_peer_ip(sender));
    if (group.empty() || !is_known_peer(sender)) return group;
    return known_group_prefix + sender;
}

// The senders the transfer loops fetch from, by the slot they take (in id order); those
// without a known address are left out.
std::map<std::string, std::vector<std::string>> senders_by_group() {
    std::map<std::string, std::vector<std::string>> groups;
    for (const std::string& peer : transfer_peer_ids()) {
        std::string group = slot_group_of(peer);
        if (!group.empty()) groups[group].push_back(peer);
    }
    for (auto& entry : groups) std::sort(entry.second.begin(), entry.second.end());
    return groups;
}

// The items in turn: those after `last` first.
std::vector<std::string> in_turn(std::vector<std::string> items, const std::string& last) {
    const auto after = std::upper_bound(items.begin(), items.end(), last);
    std::rotate(items.begin(), after, items.end());
    return items;
}

}  // namespace

bool downloader::has_free_slot() const {
    std::vector<const std::string*> groups;
    for (const running_file& f : running) {
        if (std::none_of(groups.begin(), groups.end(), [&](const std::string* g) { return *g == f.group; }))
            groups.push_back(&f.group);
    }
    return groups.size() < limits::download_slots;
}

bool downloader::group_running(const std::string& group) const {
    return std::any_of(running.begin(), running.end(), [&](const running_file& f) { return f.group == group; });
}

bool downloader::may_add_small_file(const std::string& group) const {
    std::size_t count = 0;
    for (const running_file& f : running) {
        if (f.group != group) continue;
        ++count;
        const mesk_output& d = *f.record;
        if (d.total_bytes > small_file_bytes || (f.follow_up && f.follow_up->total_bytes > small_file_bytes))
            return false;
    }
    return count > 0 && count < small_files_per_group;
}

std::vector<std::string> downloader::not_to_take(const std::string& sender) {
    std::vector<std::string> skip = batch.held_of(sender);
    const std::int64_t now = now_ms();
    for (const auto& [id, retry] : retries) {
        if (retry.sender == sender && retry.due_ms > now) skip.push_back(id);
    }
    // One writer per partial file: an earlier attempt's pieces go to disk first.
    for (std::string& id : writer.held()) skip.push_back(std::move(id));
    std::lock_guard<std::mutex> lock(placing_mutex);
    for (const auto& [device, file_id] : placing) {
        if (device == sender) skip.push_back(file_id);
    }
    return skip;
}

std::vector<std::string> downloader::busy_of(const std::string& sender) {
    std::vector<std::string> busy = not_to_take(sender);
    for (const running_file& f : running) {
        if (f.sender != sender) continue;
        busy.push_back(f.record->file_id);
        if (f.follow_up) busy.push_back(f.follow_up->file_id);
    }
    return busy;
}

bool downloader::has_file_to_start(const std::vector<std::string>& senders) {
    return std::any_of(senders.begin(), senders.end(), [&](const std::string& peer) {
        const Json next = db_get_next_queued_file_to_receive(peer, not_to_take(peer));
        return next["file_id"].is_string() && !next["file_id"].string_value().empty();
    });
}

const std::vector<std::pair<std::string, std::vector<std::string>>>& downloader::waiting_groups(bool known) {
    waiting_look& look = known ? known_waiting : strangers_waiting;
    const std::int64_t now = now_ms();
    if (look.at_ms >= 0 && now - look.at_ms < waiting_look_ms) return look.groups;
    look.at_ms = now;
    look.groups.clear();
    for (auto& [group, senders] : senders_by_group()) {
        if (is_known_group(group) != known || group_running(group)) continue;
        if (has_file_to_start(senders)) look.groups.emplace_back(group, std::move(senders));
    }
    return look.groups;
}

bool downloader::gives_way(const running_file& f, bool slow) {
    const bool stranger = !is_known_group(f.group);
    if (!stranger && !slow) return false;
    const bool turn_over = stranger && now_ms() - f.started_ms >= context.stranger_turn.count();
    // A known peer takes a stranger's slot at once and a slow file's; a stranger takes a
    // stranger's that is slow or whose turn is over, never a known peer's.
    const auto may_take = [&](const std::string& group) {
        return is_known_group(group) ? stranger || slow : stranger && (slow || turn_over);
    };
    const auto counts = [&](const std::string& group) {
        return !group.empty() && group != f.group && !group_running(group) && served_waits.count(group) == 0 &&
               may_take(group);
    };
    // A group starts one file at a time: one yield is enough for it.
    for (const room_wait& wait : room_waits) {
        const std::string group = slot_group_of(wait.sender);
        if (!counts(group)) continue;
        const std::optional<disk_space> space = disk_space_at(wait.partial_path);
        if (space && room_problem(*space, saturating_add(wait.needed, still_to_write(&f))).empty()) {
            served_waits.insert(group);
            return true;
        }
    }
    if (has_free_slot()) return false;
    for (const bool known : {true, false}) {
        if (!known && !(stranger && (slow || turn_over))) continue;
        for (const auto& [group, senders] : waiting_groups(known)) {
            // What was looked at a moment ago may have started or ended since.
            if (!counts(group) || !has_file_to_start(senders)) continue;
            served_waits.insert(group);
            return true;
        }
    }
    return false;
}

void downloader::start_file(const std::string& sender, const std::string& group, const Json& queued) {
    std::erase_if(room_waits, [&](const room_wait& wait) { return wait.file_id == queued["file_id"].string_value(); });
    running.emplace_back();
    running.back().sender = sender;
    running.back().group = group;
    running.back().started_ms = now_ms();
    last_group = group;
    last_in_group[group] = sender;
    start_file_download(running.back(), queued);
}

void downloader::wait_for_room(room_wait wait) {
    std::erase_if(room_waits, [&](const room_wait& held) { return held.file_id == wait.file_id; });
    if (room_waits.size() >= room_waits_kept) room_waits.erase(room_waits.begin());
    room_waits.push_back(std::move(wait));
}

bool downloader::holds_back(const std::string& sender) {
    if (std::any_of(room_waits.begin(), room_waits.end(), [&](const room_wait& wait) { return wait.sender == sender; }))
        return true;
    if (has_free_slot()) return false;
    const std::string group = slot_group_of(sender);
    return !group.empty() && !group_running(group) && has_file_to_start({sender});
}

void downloader::start_room_waits() {
    for (std::size_t i = 0; i < room_waits.size() && has_free_slot() && !context.stopping();) {
        const room_wait wait = room_waits[i];
        const std::string group = slot_group_of(wait.sender);
        const std::optional<disk_space> space = disk_space_at(wait.partial_path);
        // Its sender away, its group busy, or still no room: it waits on.
        if (group.empty() || group_running(group) || !space ||
            !room_problem(*space, saturating_add(wait.needed, still_to_write(nullptr))).empty()) {
            ++i;
            continue;
        }
        room_waits.erase(room_waits.begin() + static_cast<std::ptrdiff_t>(i));
        // Queued, stopped or settled by someone else meanwhile: theirs to fetch.
        if (!db_requeue_failed_file(wait.file_id, wait.download_id)) continue;
        const Json queued = db_get_queued_file_to_start(wait.file_id);
        if (!queued.is_null()) start_file(wait.sender, group, queued);
    }
}

void downloader::start_next_files() {
    std::map<std::string, std::vector<std::string>> groups = senders_by_group();
    // Groups gone from the directory start afresh when they come back.
    std::erase_if(yielded_at, [&](const auto& entry) { return groups.count(entry.first) == 0; });
    std::erase_if(last_in_group, [&](const auto& entry) { return groups.count(entry.first) == 0; });
    start_room_waits();

    std::vector<std::string> order;
    order.reserve(groups.size());
    for (const auto& entry : groups) order.push_back(entry.first);
    // Known peers first, then strangers; each round robin, those that yielded last of all.
    order = in_turn(std::move(order), last_group);
    std::stable_sort(order.begin(), order.end(), [this](const std::string& a, const std::string& b) {
        if (is_known_group(a) != is_known_group(b)) return is_known_group(a);
        const auto a_at = yielded_at.find(a);
        const auto b_at = yielded_at.find(b);
        return (a_at == yielded_at.end() ? 0 : a_at->second) < (b_at == yielded_at.end() ? 0 : b_at->second);
    });
    for (const std::string& group : order) {
        if (context.stopping()) break;
        if (yielded_now.count(group) != 0) continue;
        for (const std::string& peer : in_turn(groups[group], last_in_group[group])) {
            // A group with none running needs a free slot; one whose running files are
            // all small may add another small one beside them.
            bool started = false;
            while (!context.stopping()) {
                const bool busy = group_running(group);
                if (busy ? !may_add_small_file(group) : !has_free_slot()) break;
                // What runs, waits in the batch, is being placed or waits for its pause to
                // end is not taken again yet.
                const Json next = db_get_next_queued_file_to_start(peer, busy_of(peer));
                if (!next["file_id"].is_string() || next["file_id"].string_value().empty()) break;
                if (busy && parse_byte_count(next["filesize"].string_value()).value_or(0) > small_file_bytes) break;
                start_file(peer, group, next);
                started = true;
            }
            // Its other ids may add small files beside these.
            if (started && !may_add_small_file(group)) break;
        }
    }
}

}  // namespace vandrel
