#include "host/host_pickers.h"

#include <algorithm>
#include <utility>

#include "core_lib/foundation/text_utils.h"

namespace vandrel::host {

namespace {

bool matches_filters(const std::string& file, const std::vector<std::string>& filters) {
    if (filters.empty()) return true;
    return std::any_of(filters.begin(), filters.end(), [&](const std::string& filter) {
        return filter == "*" || ends_with_ignoring_case(file, filter);
    });
}

}  // namespace

HostPickers::HostPickers(std::string fallback_folder) : fallback_folder_(std::move(fallback_folder)) {}

void HostPickers::answer(dialog kind, std::vector<std::string> paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_[kind].push_back(std::move(paths));
}

void HostPickers::expect_accepted_folder() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++accepted_expected_;
}

void HostPickers::withdraw_accepted_folder() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = answers_[dialog::accepted_folder];
    if (!queue.empty()) queue.pop_back();
    accepted_expected_ = std::max(0, accepted_expected_ - 1);
    settled_.notify_all();
}

void HostPickers::wait_for_accepted_folders(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    settled_.wait_for(lock, most, [this] { return accepted_expected_ == 0; });
}

bool HostPickers::take(dialog kind, std::vector<std::string>& paths) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = answers_[kind];
    if (queue.empty()) return false;
    paths = std::move(queue.front());
    queue.pop_front();
    return true;
}

void HostPickers::pick_a_folder(dialog kind, const std::function<void(const std::string& folder)>& done) {
    std::vector<std::string> paths;
    if (!take(kind, paths)) {
        done(fallback_folder_);
        return;
    }
    done(paths.empty() ? std::string() : paths.front());
}

void HostPickers::pick_folder(std::function<void(const std::string& folder)> done) {
    pick_a_folder(dialog::folder_to_send, done);
}

void HostPickers::pick_accepted_folder(const std::function<void(const std::string& folder)>& done) {
    std::vector<std::string> paths;
    const bool answered = take(dialog::accepted_folder, paths);
    if (!answered) return done(fallback_folder_);
    done(paths.empty() ? std::string() : paths.front());
    // Granted (or cancelled) now, in `done`.
    std::lock_guard<std::mutex> lock(mutex_);
    accepted_expected_ = std::max(0, accepted_expected_ - 1);
    settled_.notify_all();
}

void HostPickers::pick_others_folder(const std::function<void(const std::string& folder)>& done) {
    pick_a_folder(dialog::others_folder, done);
}

void HostPickers::pick_files(PickerStart, std::vector<std::string> filters, bool multiple,
                             std::function<void(const std::vector<std::string>& files)> done) {
    std::vector<std::string> files;
    take(multiple ? dialog::files : dialog::image, files);
    std::erase_if(files, [&](const std::string& file) { return !matches_filters(file, filters); });
    if (!multiple && files.size() > 1) files.resize(1);
    done(files);
}

}  // namespace vandrel::host
