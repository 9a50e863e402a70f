// The text boundary towards the interface. Both sides hold UTF-8 here, so nothing is
// converted: a text is cut at its first NUL byte and repaired to valid UTF-8.
#pragma once

#include <string>

namespace vandrel {

// True for well-formed UTF-8: no stray or missing continuation bytes, no overlong
// forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
bool is_valid_utf8(const std::string& text);

// The text up to (not including) its first NUL byte; the whole text when it has none.
std::string cut_at_first_nul(std::string text);

// The text as the interface receives it: cut at the first NUL, each byte that begins no
// well-formed UTF-8 character shown as U+FFFD (repair_utf8). Inside a JSON text such
// bytes stand only in strings, so the JSON keeps its meaning.
std::string text_for_ui(std::string text);

}  // namespace vandrel
