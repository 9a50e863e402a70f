// The clock that paces what peers may make this device keep: the peers' budgets
// (peer_budgets.h) and the new device ids an address may bring (peer_identity.h). It is
// steady time, except that net_config::budget_clock_rate seconds of it pass each second
// from the moment the core's network state was made, so that tests play weeks of
// strangers at their budgets in minutes. Without a running core it is steady time.
#pragma once

#include <chrono>

namespace vandrel {

using budget_clock = std::chrono::steady_clock;

budget_clock::time_point budget_now();

}  // namespace vandrel
