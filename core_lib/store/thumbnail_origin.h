// Where the interface loads thumbnails from: the origin ("http://HOST:PORT") of this
// device's thumbnail server, set by the servers once it listens, so that every address
// a chat view tells is where the server answers. Until then, and with no running store,
// the protocol's 127.0.0.1:45002.
#pragma once

#include <mutex>
#include <string>

namespace vandrel {

inline constexpr const char* default_thumbnail_origin = "http://127.0.0.1:45002";

class thumbnail_origin {
public:
    void set(std::string origin);
    std::string get() const;

private:
    mutable std::mutex mutex_;
    std::string origin_ = default_thumbnail_origin;
};

// Sets the running store's origin; does nothing with no store bound.
void set_thumbnail_origin(std::string origin);

// ORIGIN + "/thumbnail/v1/" + kind + "/" + file_id; `kind` is "upload" or "download".
std::string thumbnail_url(const std::string& kind, const std::string& file_id);

}  // namespace vandrel
