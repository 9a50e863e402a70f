// Sizes of files as the store keeps them: decimal texts of at most the largest signed
// 64-bit value (SQLite's integers). Sizes that come from a peer are added only with
// these, so no sum of them wraps or passes what the store can count.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace vandrel {

inline constexpr std::uint64_t largest_byte_count =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The value of a text of decimal digits only (at least one) up to largest_byte_count;
// none for anything else.
std::optional<std::uint64_t> parse_byte_count(const std::string& text);

// The value of a count kept as decimal text (in the store, or a field of a peer's
// request): 0 for anything that is not decimal digits alone or does not fit 64 bits.
std::uint64_t byte_count_or_zero(const std::string& text);

// Adds `size` to `total` when the sum stays within largest_byte_count; false, with
// `total` unchanged, when it would not.
bool add_byte_count(std::uint64_t& total, std::uint64_t size);

// a + b, or the largest 64-bit value when that does not fit: for sums that are only
// compared with a limit.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace vandrel
