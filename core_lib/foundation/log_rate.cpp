#include "core_lib/foundation/log_rate.h"

#include <algorithm>
#include <mutex>

#include "core_lib/foundation/peer_limits.h"

namespace vandrel {

log_rate_verdict take_log_line(log_rate_bound& bound, std::chrono::steady_clock::time_point now) {
    if (!bound.started) {
        bound.started = true;
        bound.lines = bound.burst;
        bound.refilled = now;
    }
    if (now > bound.refilled) {
        const std::chrono::duration<double> passed = now - bound.refilled;
        bound.lines = std::min(bound.burst, bound.lines + passed.count() * bound.lines_per_second);
        bound.refilled = now;
    }
    if (bound.lines < 1) {
        ++bound.left_out;
        return {};
    }
    bound.lines -= 1;
    const log_rate_verdict verdict{true, bound.left_out};
    bound.left_out = 0;
    return verdict;
}

void log_stranger_line(log_level level, std::string_view area, std::string_view text) noexcept {
    static std::mutex mutex;
    static log_rate_bound strangers{limits::stranger_log_line_burst, limits::stranger_log_lines_per_second};
    try {
        log_rate_verdict verdict;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            verdict = take_log_line(strangers, std::chrono::steady_clock::now());
        }
        if (!verdict.written) return;
        if (verdict.left_out_before > 0) {
            log_line(log_level::warning, "log",
                     log_text(verdict.left_out_before, " lines that strangers caused were left out"));
        }
        log_line(level, area, text);
    } catch (...) {
        // Nowhere left to tell it.
    }
}

}  // namespace vandrel
