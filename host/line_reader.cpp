#include "host/line_reader.h"

#include <algorithm>

namespace vandrel::host {

namespace {

void drop_carriage_return(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

line_reader::line_reader(std::size_t max_line_bytes) : max_(max_line_bytes) {}

input_line line_reader::refuse() {
    input_line refused{pending_.substr(0, std::min(pending_.size(), head_bytes)), true};
    // A long line's buffer is given back, not kept for the short ones after it.
    pending_ = std::string();
    return refused;
}

std::vector<input_line> line_reader::feed(std::string_view bytes) {
    std::vector<input_line> lines;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view part = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        if (skipping_) {
            skipping_ = end == std::string_view::npos;
            continue;
        }
        // One byte past the bound may still be the "\r" of a line end.
        const std::size_t room = max_ + 1 - pending_.size();
        const std::size_t taken = std::min(part.size(), room);
        // Grown as usual, but to the bound at most, and in one step once near it.
        if (pending_.size() + taken > pending_.capacity()) {
            const std::size_t wanted = std::max(2 * pending_.capacity(), pending_.size() + taken);
            pending_.reserve(wanted >= max_ ? max_ + 1 : wanted);
        }
        pending_.append(part.data(), taken);
        const bool over = part.size() > room || (pending_.size() > max_ && pending_.back() != '\r');
        if (end == std::string_view::npos) {
            if (over) {
                lines.push_back(refuse());
                skipping_ = true;
            }
            continue;
        }
        if (over) {
            lines.push_back(refuse());
            continue;
        }
        drop_carriage_return(pending_);
        lines.push_back({std::move(pending_), false});
        pending_.clear();
    }
    return lines;
}

std::optional<input_line> line_reader::finish() {
    if (skipping_ || pending_.empty()) return std::nullopt;
    drop_carriage_return(pending_);
    input_line last{std::move(pending_), false};
    pending_.clear();
    return last;
}

}  // namespace vandrel::host
