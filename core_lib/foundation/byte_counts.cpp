#include "core_lib/foundation/byte_counts.h"

#include <algorithm>
#include <charconv>

namespace vandrel {

std::optional<std::uint64_t> parse_byte_count(const std::string& text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > largest_byte_count) return std::nullopt;
    return value;
}

std::uint64_t byte_count_or_zero(const std::string& text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

bool add_byte_count(std::uint64_t& total, std::uint64_t size) {
    if (total > largest_byte_count || size > largest_byte_count - total) return false;
    total += size;
    return true;
}

}  // namespace vandrel
