#include "core_lib/api/shared_files_handlers.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core_lib/api/api_origin.h"
#include "core_lib/api/api_reply.h"
#include "core_lib/api/background_jobs.h"
#include "core_lib/api/upload_offers.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/file_version.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/sha256.h"
#include "core_lib/foundation/storage_path_fields.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/lookups.h"
#include "core_lib/store/shared_pending.h"

namespace vandrel {

namespace {

std::vector<std::string> texts_of(const Json& list) {
    std::vector<std::string> texts;
    for (const Json& item : list.array_items()) texts.push_back(item.string_value());
    return texts;
}

constexpr std::int64_t ms_per_hour = std::int64_t{3600} * 1000;

}  // namespace

std::string handle_shared_files(Json, const api_origin&) {
    return reply_success_with({{"files", Json(db_get_shared_files())}});
}

std::string handle_add_shared_files(Json params, const api_origin&) {
    db_add_shared_files(params["files"].array_items());
    return reply_success();
}

std::string handle_remove_shared_file(Json params, const api_origin&) {
    const std::string& id = params["id"].string_value();
    const std::string refusal = id_refusal(id, db_shared_file_exists);
    if (!refusal.empty()) return reply_error_code(refusal);
    db_remove_shared_file(id);
    return reply_success();
}

std::string handle_clear_pending_files(Json, const api_origin&) {
    db_clear_pending_files();
    return reply_success();
}

std::string handle_pending_files_updated(Json params, const api_origin&) {
    db_add_pending_file(texts_of(params["files"]));
    return reply_success();
}

std::string handle_pending_folders_updated(Json params, const api_origin&) {
    db_add_pending_folder(texts_of(params["folders"]));
    return reply_success();
}

std::string handle_get_pending_files(Json, const api_origin&) {
    return reply_success_with({{"files", Json(db_get_pending_files())}});
}

std::string handle_upload_pending_files(Json params, const api_origin&) {
    // Refused before anything is taken: no peer, a peer no known device is, or no file
    // waiting (a waiting folder is never sent).
    const std::vector<std::string> peers = texts_of(params["selected_peers"]);
    if (peers.empty()) return reply_error_code(error_empty_id);
    for (const std::string& peer : peers) {
        const std::string refusal = id_refusal(peer, db_device_known);
        if (!refusal.empty()) return reply_error_code(refusal == error_not_found ? error_unknown_receiver : refusal);
    }
    const std::vector<Json> pending = db_get_pending_files();
    const bool any_file = std::any_of(pending.begin(), pending.end(),
                                      [](const Json& entry) { return entry["is_folder"].int_value() != 1; });
    if (!any_file) return reply_error_code(error_not_found);
    return send_pending_files(peers);
}

std::string pending_upload_id(std::int64_t now, const std::vector<std::string>& file_paths,
                              const std::string& peer_id) {
    const std::uint64_t hour = static_cast<std::uint64_t>(now) / static_cast<std::uint64_t>(ms_per_hour);
    std::string batch_key = sha256_hex(std::to_string(hour));
    for (const std::string& path : file_paths) batch_key += path + file_version(path);
    return sha256_hex(batch_key + peer_id);
}

namespace {

// The pending files as "/create_upload" entries, each named by its own name; the paths
// that no longer name a file go to `gone` by their names. A pending folder is not sent:
// only its files would be, one by one.
Json::array pending_upload_entries(const std::vector<Json>& pending, std::vector<std::string>& paths,
                                   std::vector<std::string>& gone) {
    Json::array entries;
    for (const Json& entry : pending) {
        if (entry["is_folder"].int_value() == 1) continue;
        const std::string& path = entry["path"].string_value();
        if (find_file_in_folder(path).empty()) {
            gone.push_back(file_name_of_storage_path(path));
            continue;
        }
        entries.push_back(Json::object{{"filename", file_name_of_storage_path(path)},
                                       {"filesize", std::to_string(get_file_size(path))},
                                       {"fileurl", path},
                                       {"isDirectory", "0"}});
        paths.push_back(path);
    }
    return entries;
}

// Offers the files to the peer in requests of at most limits::files_per_request under
// one id. Gives the files not offered: those of the request refused (less any gone
// meanwhile, told as such) and of every request after it, with the code of the refusal
// (told); none once all went.
offer_outcome offer_pending_files(upload_offer offer, const std::vector<std::string>& gone) {
    tell_upload_refused(error_file_not_found, offer, gone);
    const Json::array files = std::move(offer.files);
    for (std::size_t first = 0; first < files.size(); first += limits::files_per_request) {
        const std::size_t end = std::min(files.size(), first + limits::files_per_request);
        offer.files.assign(files.begin() + static_cast<std::ptrdiff_t>(first),
                           files.begin() + static_cast<std::ptrdiff_t>(end));
        offer_outcome outcome = offer_upload(offer, send_create_upload);
        if (outcome.refusal.empty()) continue;
        outcome.files.insert(outcome.files.end(), files.begin() + static_cast<std::ptrdiff_t>(end), files.end());
        return outcome;
    }
    return {};
}

}  // namespace

std::string send_pending_files(const std::vector<std::string>& peers) {
    const std::int64_t now = now_ms();
    std::vector<std::string> paths, gone;
    const Json::array entries = pending_upload_entries(db_take_pending_files(), paths, gone);
    Json::array refused;
    std::set<std::string> not_offered;
    for (const std::string& peer : peers) {
        const upload_offer offer{pending_upload_id(now, paths, peer), peer, entries, via_pending_files};
        if (entries.empty()) {
            tell_upload_refused(error_file_not_found, offer, gone);
            continue;
        }
        const offer_outcome outcome = offer_pending_files(offer, gone);
        if (outcome.refusal.empty()) continue;
        Json::array names;
        for (const Json& entry : outcome.files) {
            names.push_back(entry["filename"]);
            not_offered.insert(entry["fileurl"].string_value());
        }
        refused.push_back(
            Json::object{{"error_code", outcome.refusal}, {"files", std::move(names)}, {"receiver", peer}});
    }
    if (entries.empty()) return reply_error_code(error_not_found);
    if (refused.empty()) return reply_success();
    // What some peer was not offered is kept for another try, in its order; what every
    // peer took is done.
    std::vector<std::string> kept;
    for (const std::string& path : paths)
        if (not_offered.count(path) != 0) kept.push_back(path);
    db_add_pending_file(kept);
    return Json(Json::object{{"error_code", refused.front()["error_code"]},
                             {"refused", std::move(refused)},
                             {"status", "error"}})
        .dump();
}

std::string handle_accepted_folders(Json, const api_origin&) {
    return Json(Json::object{{"folders", Json(get_accepted_folders())}}).dump();
}

std::string handle_add_accepted_folder(Json, const api_origin&) {
    const bool queued = start_background_job("pick_accepted_folder", [] { pick_accepted_folder(); });
    return queued ? reply_success() : reply_error_code(error_busy);
}

}  // namespace vandrel
