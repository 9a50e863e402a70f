#include "core_lib/net/transfer/stalled_strangers.h"

#include <set>

namespace vandrel {

std::vector<std::string> take_stalled(stranger_stalls& stalls, const std::vector<stranger_look>& seen,
                                      budget_clock::time_point at, budget_clock::duration wait,
                                      std::chrono::steady_clock::time_point real_at,
                                      std::chrono::steady_clock::duration least_real) {
    std::vector<std::string> stalled;
    std::set<std::string> looked;
    for (const stranger_look& look : seen) {
        looked.insert(look.sender);
        const auto found = stalls.find(look.sender);
        if (found == stalls.end()) {
            stalls.emplace(look.sender, stranger_stall{at, real_at, look.waiting, look.delivered});
            continue;
        }
        stranger_stall& stall = found->second;
        const bool progressed = look.waiting < stall.waiting || look.delivered > stall.delivered || look.waits_turn;
        stall.waiting = look.waiting;
        stall.delivered = look.delivered;
        if (progressed) {
            stall.since = at;
            stall.real_since = real_at;
        } else if (at - stall.since >= wait && real_at - stall.real_since >= least_real) {
            stalled.push_back(look.sender);
            stalls.erase(found);
        }
    }
    std::erase_if(stalls, [&](const auto& entry) { return looked.count(entry.first) == 0; });
    return stalled;
}

}  // namespace vandrel
