// Picked files are reached later only through an accepted folder: find the one that
// holds the first picked file, then store (shared files) or send (a category pick) each
// picked file as a storage path into that folder. Sharing ends at the first file that the
// folder does not hold; a send leaves such a file out, tells it and goes on.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include "MeskRuntimeComponent/pickers_jobs.h"
#include "MeskRuntimeComponent/storage_paths.h"
#include "core_lib/api/api_reply.h"
#include "core_lib/api/upload_offers.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/file_version.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/sha256.h"
#include "core_lib/foundation/storage_path_fields.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/shared_pending.h"

namespace vandrel {

namespace {

namespace fs = std::filesystem;

std::string canonical_or_empty(const std::string& path) {
    std::error_code error;
    const fs::path canonical = fs::canonical(path, error);
    return error ? std::string() : canonical.string();
}

bool lies_inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() && starts_with(path, folder) && path[folder.size()] == '/';
}

// The path as one word of a host command line: as it is when it holds nothing the line
// would split or unquote, else in single quotes.
std::string quoted_for_host(const std::string& path) {
    const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("/._-+,:@%").find(c) != std::string_view::npos;
    });
    if (plain) return path;
    std::string quoted = "'";
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Tells the user that the folder of the file is not an accepted one.
void report_folder_access_error(const std::string& file_path) {
    const std::string parent = parent_folder_of_path(file_path);
    show_toast("Folder Access Error", "Grant this folder first: :pick-accepted-folder " + quoted_for_host(parent));
    send_to_ui(Json(Json::object{{"action", "folder_access_error"}, {"folder", parent}}).dump());
}

struct FoundFile {
    std::string name;  // readable, as offered
    std::string storage_path;
    std::uint64_t size = 0;
    // "" for a file to take; else the code it is left out with (file_not_found,
    // folder_not_accepted, name_not_sendable).
    std::string left_out;
};

// The picked file as a storage path into the folder, when the folder holds it as a
// readable regular file that a storage path a peer takes can name.
FoundFile find_in_folder(const std::string& folder, const std::string& file_path) {
    FoundFile found{repair_utf8(file_name_of_path(file_path)), "", 0, ""};
    std::error_code error;
    const std::string canonical = canonical_or_empty(file_path);
    if (canonical.empty() || !fs::is_regular_file(canonical, error)) {
        found.left_out = error_file_not_found;
        return found;
    }
    if (!lies_inside(canonical, folder)) {
        found.left_out = error_folder_not_accepted;
        return found;
    }
    const std::uintmax_t size = fs::file_size(canonical, error);
    if (error) {
        found.left_out = error_file_not_found;
        return found;
    }
    found.storage_path = storage_path_for_file(folder, canonical);
    if (!is_sendable_storage_path(found.storage_path)) {
        found.left_out = error_name_not_sendable;
        return found;
    }
    found.name = file_name_of_storage_path(found.storage_path);
    found.size = static_cast<std::uint64_t>(size);
    return found;
}

// Goes through the picked files in order: `take` gets each file the folder holds,
// `missing` each file it leaves out, and each says whether to go on. Sends progress
// feedback about once a second.
void for_each_found(const std::string& folder, const std::vector<std::string>& files, const std::string& peer_id,
                    const std::function<bool(const FoundFile&)>& take,
                    const std::function<bool(const std::string& file, const FoundFile& left_out)>& missing) {
    std::uint64_t searched = 0;
    std::int64_t last_feedback = 0;
    for (const auto& file : files) {
        ++searched;
        const FoundFile found = find_in_folder(folder, file);
        if (!found.left_out.empty()) {
            if (missing(file, found)) continue;
            return;
        }
        const std::int64_t now = now_ms();
        if (now - last_feedback > feedback_interval_ms) {
            last_feedback = now;
            send_picker_feedback(peer_id, found.name + "; Files: " + std::to_string(searched));
        }
        if (!take(found)) return;
    }
}

// The picked files a send left out, by the code each is told with, in the order of the codes.
struct left_out_files {
    std::vector<std::pair<std::string, std::vector<std::string>>> by_code{
        {error_file_not_found, {}}, {error_folder_not_accepted, {}}, {error_name_not_sendable, {}}};

    void add(const FoundFile& file) {
        for (auto& [code, names] : by_code)
            if (code == file.left_out) names.push_back(file.name);
    }
    void tell(const upload_offer& offer) const {
        for (const auto& [code, names] : by_code) tell_upload_refused(code, offer, names);
    }
};

}  // namespace

std::string find_accepted_folder(const std::string& file_path,
                                 const std::function<void(const std::string& folder)>& searching) {
    // Paths compare byte for byte: the file system is case-sensitive, so two paths that
    // differ in letter case are two files.
    const std::string file = canonical_or_empty(file_path);
    for (const auto& folder : list_accepted_folders()) {
        if (searching) searching(folder);
        std::string canonical = canonical_or_empty(folder);
        if (!file.empty() && !canonical.empty() && lies_inside(file, canonical)) return canonical;
    }
    return {};
}

std::string accepted_folder_holding(const std::string& file_path, const std::string& peer_id) {
    return find_accepted_folder(file_path, [&peer_id](const std::string& folder) {
        send_picker_feedback(peer_id, "Searching folder : " + file_name_of_path(folder));
        log_info("pickers", "searching ", folder);
    });
}

std::string picked_files_upload_id(std::int64_t hours, const std::string& peer_id,
                                   const std::vector<std::string>& file_paths) {
    std::string id = sha256_hex(std::to_string(hours) + peer_id);
    for (const auto& path : file_paths) id = sha256_hex(std::string(path).append(file_version(path)).append(id));
    return id;
}

void share_picked_files(const std::vector<std::string>& files) {
    if (files.empty()) return;
    const std::string folder = accepted_folder_holding(files.front(), "");
    if (folder.empty()) {
        report_folder_access_error(files.front());
        return;
    }
    log_info("pickers", "sharing from ", folder);
    std::vector<Json> pending;
    for_each_found(
        folder, files, "",
        [&](const FoundFile& found) {
            pending.push_back(Json::object{{"filename", found.name}, {"fileurl", found.storage_path}});
            if (pending.size() > picked_batch_limit) {
                db_add_shared_files(pending);
                pending.clear();
            }
            return true;
        },
        [&folder](const std::string& file, const FoundFile& left_out) {
            log_warning("pickers", file, " cannot be shared from ", folder, " (", left_out.left_out,
                        "); it and the files after it are left out");
            return false;
        });
    if (!pending.empty()) db_add_shared_files(pending);
}

void send_picked_files_to_peer(const std::string& peer_id, const std::vector<std::string>& files) {
    if (files.empty()) return;
    const std::string folder = accepted_folder_holding(files.front(), peer_id);
    if (folder.empty()) {
        report_folder_access_error(files.front());
        return;
    }
    log_info("pickers", "sending from ", folder);
    std::vector<std::string> identities;
    identities.reserve(files.size());
    for (const auto& file : files) {
        const std::string canonical = canonical_or_empty(file);
        identities.push_back(canonical.empty() ? file : canonical);
    }
    const std::string upload_id = picked_files_upload_id(hours_since_epoch(), peer_id, identities);

    upload_offer offer{upload_id, peer_id, {}, via_files_pick};
    left_out_files left_out;
    std::string refusal;
    for_each_found(
        folder, files, peer_id,
        [&](const FoundFile& found) {
            offer.files.push_back(Json::object{{"filename", found.name},
                                               {"filesize", std::to_string(found.size)},
                                               {"fileurl", found.storage_path},
                                               {"isDirectory", "0"}});
            if (offer.files.size() > picked_batch_limit) {
                refusal = send_upload_request(offer);
                offer.files.clear();
            }
            return refusal.empty();
        },
        [&left_out](const std::string&, const FoundFile& file) {
            left_out.add(file);
            return true;
        });
    if (refusal.empty() && !offer.files.empty()) send_upload_request(offer);
    left_out.tell(offer);
}

}  // namespace vandrel
