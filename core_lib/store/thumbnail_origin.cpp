#include "core_lib/store/thumbnail_origin.h"

#include <utility>

#include "core_lib/store/store_state.h"

namespace vandrel {

void thumbnail_origin::set(std::string origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    origin_ = std::move(origin);
}

std::string thumbnail_origin::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return origin_;
}

void set_thumbnail_origin(std::string origin) {
    if (store_state* store = current_store::find()) store->thumbnails.set(std::move(origin));
}

std::string thumbnail_url(const std::string& kind, const std::string& file_id) {
    const store_state* store = current_store::find();
    const std::string origin = store != nullptr ? store->thumbnails.get() : std::string(default_thumbnail_origin);
    return origin + "/thumbnail/v1/" + kind + "/" + file_id;
}

}  // namespace vandrel
