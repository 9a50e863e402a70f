#include "core_lib/selftest/self_test_footprint.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core_lib/api/background_jobs.h"
#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/log.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/placed_identity.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/chat_views.h"
#include "core_lib/store/config.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/received_files.h"
#include "core_lib/store/removals.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

using namespace std::chrono_literals;

constexpr auto chat_lane_limit = 30s;
// How long stopped transfers get to let go of their files: they must stop changing for
// settle_quiet, within settle_limit.
constexpr auto settle_quiet = 1s;
constexpr auto settle_limit = 5s;
constexpr auto settle_poll = 100ms;

// Where on disk the loop-back's download of that id placed its file, while it is the
// very file placed there (whatever the user saved under its name stays), and its
// partial file.
std::vector<std::string> received_paths(const std::string& download_id, const std::string& file_name) {
    std::vector<std::string> paths;
    const Json files = db_get_download_file_urls(download_id, 10, 0);
    for (const Json& file : files.array_items()) {
        const std::string& id = file["id"].string_value();
        const file_placing placing = db_get_file_placing(id, download_id, "");
        const std::string path = placing.storage_path.empty() ? "" : resolve_storage_path(placing.storage_path);
        if (is_placed_file_at(path, placing.identity)) paths.push_back(path);
        const std::string partial = partial_file_path(file_name, id);
        if (!partial.empty()) paths.push_back(partial);
    }
    return paths;
}

std::uintmax_t size_or_none(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? static_cast<std::uintmax_t>(-1) : size;
}

void remove_file(const std::string& path) {
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) log_error("self test", "cannot remove ", path, ": ", error.message());
}

// Runs each step; a step that fails leaves the later ones to run, and the first
// failure is raised once all ran.
class steps {
public:
    void run(const char* name, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            if (first_error_.empty()) first_error_ = std::string(name) + ": " + e.what();
        }
    }
    bool failed() const { return !first_error_.empty(); }
    void finish() const {
        if (!first_error_.empty()) throw std::runtime_error("restoring failed: " + first_error_);
    }

private:
    std::string first_error_;
};

}  // namespace

namespace {

Json::array pairs_json(const std::vector<std::pair<std::string, std::string>>& pairs) {
    Json::array items;
    for (const auto& [first, second] : pairs) items.push_back(Json::array{first, second});
    return items;
}

std::vector<std::pair<std::string, std::string>> pairs_of(const Json& items) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Json& item : items.array_items()) pairs.emplace_back(item[0].string_value(), item[1].string_value());
    return pairs;
}

template <class Texts>
Json::array texts_json(const Texts& texts) {
    return Json::array(texts.begin(), texts.end());
}

std::vector<std::string> texts_of(const Json& items) {
    std::vector<std::string> texts;
    for (const Json& item : items.array_items()) texts.push_back(item.string_value());
    return texts;
}

}  // namespace

void self_test_footprint::keep() const {
    const Json record(Json::object{{"alias", alias_},
                                   {"aliases_written", texts_json(aliases_written_)},
                                   {"config_value", config_value_},
                                   {"chats", pairs_json(chats_)},
                                   {"uploads", pairs_json(uploads_)},
                                   {"downloads", pairs_json(downloads_)},
                                   {"loopbacks", pairs_json(loopbacks_)},
                                   {"files", texts_json(files_)}});
    db_config_set(true, self_test_footprint_key, record.dump());
}

std::optional<self_test_footprint> self_test_footprint::left_in_store() {
    const std::string text = db_config_get(true, self_test_footprint_key);
    if (text.empty()) return std::nullopt;
    std::string error;
    const Json record = Json::parse(text, error);
    if (!error.empty()) log_error("self test", "the footprint kept in the store does not read: ", error);
    self_test_footprint footprint;
    footprint.alias_ = record["alias"].string_value();
    for (std::string& alias : texts_of(record["aliases_written"])) footprint.aliases_written_.insert(std::move(alias));
    footprint.config_value_ = record["config_value"].string_value();
    footprint.chats_ = pairs_of(record["chats"]);
    footprint.uploads_ = pairs_of(record["uploads"]);
    footprint.downloads_ = pairs_of(record["downloads"]);
    footprint.loopbacks_ = pairs_of(record["loopbacks"]);
    for (const auto& loopback : footprint.loopbacks_) footprint.settled_.insert(loopback.first);
    footprint.files_ = texts_of(record["files"]);
    return footprint;
}

void self_test_footprint::take_snapshot() {
    restore_after_killed_run();
    alias_ = get_alias();
    config_value_ = db_config_get(true, self_test_config_key);
    own_address_ = get_peer_ip(get_userid());
    keep();
}

void self_test_footprint::note_alias(const std::string& alias) {
    aliases_written_.insert(alias);
    keep();
}

void self_test_footprint::note_chat(const std::string& id, const std::string& sender) {
    chats_.emplace_back(id, sender);
    keep();
}

void self_test_footprint::note_upload(const std::string& id, const std::string& sender) {
    uploads_.emplace_back(id, sender);
    keep();
}

void self_test_footprint::note_download(const std::string& id, const std::string& sender) {
    downloads_.emplace_back(id, sender);
    keep();
}

void self_test_footprint::note_loopback(const std::string& id, const std::string& file_name) {
    loopbacks_.emplace_back(id, file_name);
    keep();
}

// Kept in memory only: a process that starts again runs none of them.
void self_test_footprint::note_loopback_settled(const std::string& id) { settled_.insert(id); }

void self_test_footprint::note_file(const std::string& path) {
    files_.push_back(path);
    keep();
}

void self_test_footprint::stop_unsettled_transfers() {
    std::vector<std::string> paths;
    for (const auto& [id, name] : loopbacks_) {
        if (settled_.count(id) != 0) continue;
        stop_download(id);
        stopped_upload_id().add(id);
        for (std::string& path : received_paths(id, name)) paths.push_back(std::move(path));
    }
    if (paths.empty()) return;
    // The transfer threads end a stopped file at its next piece; once nothing of it
    // changes any more, nothing will be renamed into place behind the removal.
    const auto sizes = [&paths] {
        std::vector<std::uintmax_t> now;
        now.reserve(paths.size());
        for (const std::string& path : paths) now.push_back(size_or_none(path));
        return now;
    };
    const auto limit = std::chrono::steady_clock::now() + settle_limit;
    auto last = sizes();
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < limit && std::chrono::steady_clock::now() - quiet_since < settle_quiet) {
        std::this_thread::sleep_for(settle_poll);
        auto now = sizes();
        if (now != last) {
            last = std::move(now);
            quiet_since = std::chrono::steady_clock::now();
        }
    }
}

void self_test_footprint::restore() {
    if (restored_) return;
    restored_ = true;
    steps each;
    std::string own_id;
    each.run("device id", [&] { own_id = get_userid(); });
    // No loop-back from here on: this device's own calls are refused once it left the
    // directory, and the chats accepted before are processed before their rows go.
    each.run("peer directory", [&] {
        if (own_address_.empty()) {
            forget_peer_ip(own_id);
        } else {
            set_peer_ip(own_id, own_address_);
        }
    });
    each.run("chat lane", [] {
        if (!wait_for_chat_lane(chat_lane_limit)) throw std::runtime_error("chats still being processed");
    });
    each.run("transfers", [this] { stop_unsettled_transfers(); });
    // While the rows still say where the files went.
    for (const auto& loopback : loopbacks_) {
        each.run("received files", [&] {
            for (const std::string& path : received_paths(loopback.first, loopback.second)) remove_file(path);
        });
    }
    for (const auto& chat : chats_) each.run("chats", [&] { db_delete_chat(chat.first, chat.second); });
    for (const auto& upload : uploads_) each.run("uploads", [&] { db_delete_upload(upload.first, upload.second); });
    for (const auto& download : downloads_) {
        each.run("downloads", [&] { db_delete_download(download.first, download.second); });
    }
    // No peer may be the made-up device: whatever names it is the self test's.
    each.run("fake device", [] { remove_partial_files(db_delete_device_and_history(self_test_device_id)); });
    for (const std::string& path : files_) remove_file(path);
    each.run("alias", [this] {
        const std::string now = get_alias();
        if (now != alias_ && aliases_written_.count(now) != 0) set_alias(alias_);
    });
    each.run("config", [this] {
        if (config_value_.empty()) {
            db_config_delete(true, self_test_config_key);
        } else {
            db_config_set(true, self_test_config_key, config_value_);
        }
    });
    // The interface reads its lists again.
    each.run("peers", [&] {
        if (own_address_.empty()) notify_peers_updated(own_id);
    });
    // Kept for the next start while anything failed to come back.
    if (!each.failed()) each.run("footprint", [] { db_config_delete(true, self_test_footprint_key); });
    each.finish();
}

void restore_after_killed_run() {
    if (std::optional<self_test_footprint> left = self_test_footprint::left_in_store()) {
        log_warning("self test", "putting back what a run cut short left");
        left->restore();
        return;
    }
    remove_partial_files(db_delete_device_and_history(self_test_device_id));
}

}  // namespace vandrel
