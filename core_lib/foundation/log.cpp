#include "core_lib/foundation/log.h"

#include <ctime>
#include <iostream>
#include <mutex>

#include "core_lib/foundation/named_thread.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"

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

// Appends the byte or character at text[at] as a line shows it; gives its length in text.
// What breaks a line or acts in a terminal (breaks_a_line) shows as an escape, as does a
// byte that begins no UTF-8 character; CR and LF show as spaces.
std::size_t append_shown(std::string& out, const std::string& text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '\n' || byte == '\r') {
        out += ' ';
        return 1;
    }
    char32_t code = 0;
    const std::size_t length = utf8_char_at(text, at, &code);
    char escape[16];
    if (length == 0) {
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        out += escape;
        return 1;
    }
    if (!breaks_a_line(code)) {
        out.append(text, at, length);
    } else if (code < 0x80) {
        std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
        out += escape;
    } else {
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
        out += escape;
    }
    return length;
}

// The text as a line shows it, within `bound` bytes; a cut one tells its whole length.
std::string shown_text(std::string_view given, std::size_t bound) {
    const std::string text(given);
    std::string shown;
    std::string unit;
    std::size_t at = 0;
    while (at < text.size()) {
        unit.clear();
        const std::size_t length = append_shown(unit, text, at);
        if (shown.size() + unit.size() > bound) break;
        shown += unit;
        at += length;
    }
    if (at < text.size()) shown += "\u2026 (" + std::to_string(text.size()) + " bytes)";
    return shown;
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
    // A line stays one line of printable text, whatever the text holds.
    line += shown_text(text, limits::log_text_bytes);
    return line;
}

std::string log_peer_text(std::string_view text) { return shown_text(text, limits::log_peer_text_bytes); }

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
