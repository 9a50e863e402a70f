#include "core_lib/foundation/log.h"

#include <ctime>
#include <iostream>
#include <mutex>

#include "core_lib/foundation/named_thread.h"

namespace vandrel {
namespace {

std::string_view level_word(log_level level) {
    switch (level) {
        case log_level::error:
            return "error";
        case log_level::warning:
            return "warning";
        case log_level::info:
            return "info";
        case log_level::debug:
            return "debug";
    }
    return "?";
}

std::mutex& log_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string log_line_text(std::chrono::system_clock::time_point when, log_level level, std::string_view thread,
                          std::string_view area, std::string_view text) {
    const auto since_epoch = when.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - seconds).count();
    const std::time_t whole = seconds.count();
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string line(stamp, length);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
    line += fraction;
    line += ' ';
    line += level_word(level);
    line += " [";
    line += thread;
    line += "] ";
    line += area;
    line += ": ";
    // A line stays one line, whatever the text holds.
    for (const char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    return line;
}

void log_line(log_level level, std::string_view area, std::string_view text) noexcept {
    try {
        const std::string line =
            log_line_text(std::chrono::system_clock::now(), level, current_thread_name(), area, text) + "\n";
        const std::lock_guard<std::mutex> lock(log_mutex());
        std::cerr << line << std::flush;
    } catch (...) {
        // Nowhere left to tell it.
    }
}

}  // namespace vandrel
