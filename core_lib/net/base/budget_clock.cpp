#include "core_lib/net/base/budget_clock.h"

#include "core_lib/net/base/net_base.h"

namespace vandrel {

budget_clock::time_point budget_now() {
    const budget_clock::time_point now = budget_clock::now();
    const net_base* base = current_net_base::find();
    if (base == nullptr || base->config.budget_clock_rate == 1) return now;
    return base->started +
           std::chrono::duration_cast<budget_clock::duration>((now - base->started) * base->config.budget_clock_rate);
}

}  // namespace vandrel
