// Log lines that strangers cause, bounded in rate for all strangers together
// (limits::stranger_log_line_burst and stranger_log_lines_per_second): past the bound a
// line is left out, and the next line let through is preceded by one that tells how many
// were. Thread-safe; never throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "core_lib/foundation/log.h"

namespace vandrel {

// A bucket of whole lines, refilled with time, and the lines it left out since it last
// let one through. It starts full.
struct log_rate_bound {
    double burst = 0;
    double lines_per_second = 0;
    double lines = 0;
    std::chrono::steady_clock::time_point refilled{};
    bool started = false;
    std::uint64_t left_out = 0;
};

// What the bound says of a line at `now`: whether it is written, and when it is, how many
// were left out before it (the count then starts again).
struct log_rate_verdict {
    bool written = false;
    std::uint64_t left_out_before = 0;
};
log_rate_verdict take_log_line(log_rate_bound& bound, std::chrono::steady_clock::time_point now);

// Writes the line within the strangers' bound, at steady time.
void log_stranger_line(log_level level, std::string_view area, std::string_view text) noexcept;

template <typename... Parts>
void log_stranger_warning(std::string_view area, const Parts&... parts) {
    log_stranger_line(log_level::warning, area, log_text(parts...));
}

template <typename... Parts>
void log_stranger_info(std::string_view area, const Parts&... parts) {
    log_stranger_line(log_level::info, area, log_text(parts...));
}

}  // namespace vandrel
