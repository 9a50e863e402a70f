// Splits the host's input into lines in one pass: each byte is looked at once, a line is
// kept up to its bound only, and the rest of a longer one is passed over unkept, so a
// line of any length costs time in its size and memory in the bound. A line ends at
// "\n"; a "\r" before it is dropped. A line over the bound is told at once, by its first
// bytes, before its end has come.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::host {

struct input_line {
    std::string text;       // the line; of a line too long, its first head_bytes at most
    bool too_long = false;  // past the bound: refused, its rest passed over
};

class line_reader {
public:
    // What a line too long keeps of its beginning: room for a tag and a name to answer by.
    static constexpr std::size_t head_bytes = 512;

    explicit line_reader(std::size_t max_line_bytes);

    // The lines these bytes complete, in order, and a line the moment it passes the bound.
    std::vector<input_line> feed(std::string_view bytes);
    // At the end of input: the last line when it had no line end.
    std::optional<input_line> finish();

private:
    input_line refuse();

    const std::size_t max_;
    std::string pending_;    // the line so far, at most the bound and a "\r"
    bool skipping_ = false;  // inside a line already refused
};

}  // namespace vandrel::host
