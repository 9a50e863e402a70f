// A stranger whose files do not come gives up its places among the files strangers may
// have still to come (limits::stranger_files_wait): the download thread looks at each
// stranger with files queued or failed, and one whose files had no byte and no arrival
// for that long on the budget clock, but while it waited its turn for a slot or for
// room on the disk, has them given up (download_scheduler.h). Known peers are never
// looked at.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core_lib/net/base/budget_clock.h"

namespace vandrel {

// What one look saw of a stranger with files queued or failed.
struct stranger_look {
    std::string sender;
    std::size_t waiting = 0;      // its files queued or failed
    std::uint64_t delivered = 0;  // the bytes its running files received in their runs
    bool waits_turn = false;      // this device, not the stranger, holds its files back
};

// Since when each stranger looked at made no progress (on the budgets' clock and in real
// time), and what the last look saw.
struct stranger_stall {
    budget_clock::time_point since;
    std::chrono::steady_clock::time_point real_since;
    std::size_t waiting = 0;
    std::uint64_t delivered = 0;
};
using stranger_stalls = std::map<std::string, stranger_stall>;

// One look at `at` (`real_at` in real time): the senders that made no progress for `wait`
// and for `least_real` of real time (forgotten here, their files to be given up). Fewer
// files waiting, more bytes delivered or a wait for this device start the stranger's time
// again; strangers no look sees any more are forgotten. The real least is a fetch's own
// deadline: a sped-up budget clock never judges files faster than one fetch of them ends.
std::vector<std::string> take_stalled(stranger_stalls& stalls, const std::vector<stranger_look>& seen,
                                      budget_clock::time_point at, budget_clock::duration wait,
                                      std::chrono::steady_clock::time_point real_at,
                                      std::chrono::steady_clock::duration least_real);

}  // namespace vandrel
