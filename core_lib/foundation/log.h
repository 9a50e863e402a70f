// The core's log: one whole line on standard error per call (never standard output, which
// is the host's protocol), "TIME LEVEL [THREAD] AREA: TEXT", the time in UTC to the
// millisecond and the thread's own name. Debug lines are built only when log_debug_on.
// A line is one line of printable text whatever its text holds: line breaks become
// spaces, other control characters (C0, DEL, C1), U+2028, U+2029 and bytes that are not
// UTF-8 are written as "\x1b", "\u009b"; a text past limits::log_text_bytes is cut, and
// a peer's text is cut much shorter (log_peer_text).
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <string_view>

namespace vandrel {

enum class log_level { error, warning, info, debug };

// Debug lines are for a developer's own build; on, they would flood a user's terminal.
inline constexpr bool log_debug_on = false;

// The line a call writes, without its newline.
std::string log_line_text(std::chrono::system_clock::time_point when, log_level level, std::string_view thread,
                          std::string_view area, std::string_view text);

// A text from a peer as a line shows it: escaped as above and cut to
// limits::log_peer_text_bytes of its escaped form, on a character's boundary, with
// "… (N bytes)" telling its whole length when cut.
std::string log_peer_text(std::string_view text);

// Writes one line, whole even when threads log at once. Never throws.
void log_line(log_level level, std::string_view area, std::string_view text) noexcept;

// The text of a line from its parts, as a stream writes them.
template <typename... Parts>
std::string log_text(const Parts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    return text.str();
}

template <typename... Parts>
void log_error(std::string_view area, const Parts&... parts) {
    log_line(log_level::error, area, log_text(parts...));
}

template <typename... Parts>
void log_warning(std::string_view area, const Parts&... parts) {
    log_line(log_level::warning, area, log_text(parts...));
}

template <typename... Parts>
void log_info(std::string_view area, const Parts&... parts) {
    log_line(log_level::info, area, log_text(parts...));
}

template <typename... Parts>
void log_debug(std::string_view area, const Parts&... parts) {
    if constexpr (log_debug_on) log_line(log_level::debug, area, log_text(parts...));
}

}  // namespace vandrel
