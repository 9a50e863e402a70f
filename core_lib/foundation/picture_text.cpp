#include "core_lib/foundation/picture_text.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace vandrel {

namespace {

constexpr std::string_view uri_start = "data:image/";
constexpr std::string_view base64_mark = ";base64,";

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Base64 alone: whole groups of four, '=' only as the last one or two.
bool is_base64(std::string_view body) {
    if (body.empty() || body.size() % 4 != 0) return false;
    std::size_t padding = 0;
    while (padding < 2 && body[body.size() - 1 - padding] == '=') ++padding;
    return std::all_of(body.begin(), body.end() - static_cast<std::ptrdiff_t>(padding),
                       [](char c) { return base64_value(c) >= 0; });
}

// The first bytes the body decodes to (whole groups only).
std::string decoded_start(std::string_view body, std::size_t groups) {
    std::string bytes;
    for (std::size_t g = 0; g < groups && (g + 1) * 4 <= body.size(); ++g) {
        unsigned bits = 0;
        int count = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int value = base64_value(body[g * 4 + i]);
            if (value < 0) break;
            bits = (bits << 6) | static_cast<unsigned>(value);
            ++count;
        }
        bits <<= 6 * (4 - count);
        for (int i = 0; i < count - 1; ++i) bytes += static_cast<char>((bits >> (16 - 8 * i)) & 0xFF);
    }
    return bytes;
}

bool starts_as_picture(const std::string& bytes) {
    const auto starts = [&bytes](std::string_view signature, std::size_t at = 0) {
        return bytes.size() >= at + signature.size() && bytes.compare(at, signature.size(), signature) == 0;
    };
    return starts("\xFF\xD8\xFF") || starts("\x89PNG\r\n\x1A\n") || starts("GIF87a") || starts("GIF89a") ||
           (starts("RIFF") && starts("WEBP", 8));
}

}  // namespace

bool is_picture_text(const std::string& text) {
    const std::string_view view(text);
    if (view.substr(0, uri_start.size()) != uri_start) return false;
    const std::size_t mark = view.find(base64_mark, uri_start.size());
    if (mark == std::string_view::npos) return false;
    const std::string_view type = view.substr(uri_start.size(), mark - uri_start.size());
    if (type.empty() || !std::all_of(type.begin(), type.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        }))
        return false;
    // Base64 broken into lines, as some encoders write it, is the same data.
    std::string body(view.substr(mark + base64_mark.size()));
    body.erase(std::remove_if(body.begin(), body.end(), [](char c) { return c == '\r' || c == '\n'; }), body.end());
    return is_base64(body) && starts_as_picture(decoded_start(body, 4));
}

}  // namespace vandrel
