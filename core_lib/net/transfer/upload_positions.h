// The positions of peer uploads waiting to be kept in the store. The network threads note
// them; one job on the given pool keeps all that wait in one transaction, so that many
// small files sent one after another cost one store write, not one each. A later
// position of a file replaces one that still waits.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vandrel {

class job_pool;

class upload_positions {
public:
    static constexpr const char* part_name = "upload positions";

    // Notes the position, and queues the keeping on `keeper` unless it is queued already;
    // a pool that takes nothing now leaves it waiting for the next note.
    void note(const std::string& file_id, std::uint64_t bytes, job_pool& keeper);

private:
    void keep_waiting();

    std::mutex mutex_;
    std::map<std::string, std::uint64_t> waiting_;
    bool queued_ = false;
};

}  // namespace vandrel
