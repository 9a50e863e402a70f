// The totals of the uploads that files are served from (count, size, bytes sent), kept
// by upload and read from the store again once older than the progress interval of 2 s:
// serving each file of a large upload does not sum all its rows again, and the progress
// the user sees is no older than its own interval.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core_lib/foundation/json.h"
#include "core_lib/store/progress.h"

namespace vandrel {

class upload_totals {
public:
    static constexpr const char* part_name = "served upload totals";

    // What db_get_upload_progress says of a file of the upload that holds `own` bytes.
    Json progress_of_others(const std::string& upload_id, std::uint64_t own);

private:
    struct kept {
        transfer_totals totals;
        std::int64_t read_ms = 0;
    };
    std::mutex mutex_;
    std::map<std::string, kept> kept_;
};

}  // namespace vandrel
