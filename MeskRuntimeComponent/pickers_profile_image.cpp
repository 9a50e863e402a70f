// The profile image: a thumbnail of the picked image (a JPEG of at most 400 pixels on
// its long side), as a Base64 data URL, becomes the avatar, so that every peer gets a
// small picture whatever was picked.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "MeskRuntimeComponent/pickers.h"
#include "MeskRuntimeComponent/pickers_jobs.h"
#include "MeskRuntimeComponent/thumbnails.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/store/settings.h"

namespace vandrel {

std::string encode_base64(const std::string& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += rest == 2 ? alphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

const std::vector<std::string>& profile_image_filters() {
    static const std::vector<std::string> filters = {".jpg", ".jpeg", ".png"};
    return filters;
}

bool is_profile_image(const std::string& image_path) {
    const bool offered =
        std::any_of(profile_image_filters().begin(), profile_image_filters().end(),
                    [&image_path](const std::string& ending) { return ends_with_ignoring_case(image_path, ending); });
    return offered && !avatar_of_image(image_path).empty();
}

std::string avatar_of_image(const std::string& image_path) {
    const std::string jpeg = thumbnail_bytes(image_path);
    if (jpeg.empty() || jpeg.size() > limits::avatar_bytes) return "";
    return "data:image/jpeg;base64," + encode_base64(jpeg);
}

void set_avatar_from_image(const std::string& image_path) {
    std::string avatar = avatar_of_image(image_path);
    if (avatar.empty()) {
        log_warning("profile image", image_path, " not taken: not an image that can be read");
        return;
    }
    set_avatar(std::move(avatar));
}

}  // namespace vandrel
