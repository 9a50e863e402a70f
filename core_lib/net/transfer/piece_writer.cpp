#include "core_lib/net/transfer/piece_writer.h"

#include <utility>

namespace vandrel {

piece_writer::piece_writer() : pool_(1, 64, "mesk-disk") {}

void piece_writer::write(const std::string& file_id, std::function<void()> write) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ++waiting_[file_id];
    }
    // Let go of however the write ends.
    std::function<void()> job = [this, file_id, write = std::move(write)] {
        struct written {
            piece_writer& writer;
            const std::string& file_id;
            ~written() { writer.let_go(file_id); }
        } held{*this, file_id};
        write();
    };
    std::string name = "writing " + file_id;
    if (!pool_.push(name, job)) job();
}

bool piece_writer::holds(const std::string& file_id) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.count(file_id) != 0;
}

std::vector<std::string> piece_writer::held() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ids;
    ids.reserve(waiting_.size());
    for (const auto& entry : waiting_) ids.push_back(entry.first);
    return ids;
}

void piece_writer::let_go(const std::string& file_id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = waiting_.find(file_id);
    if (found != waiting_.end() && --found->second == 0) waiting_.erase(found);
}

}  // namespace vandrel
