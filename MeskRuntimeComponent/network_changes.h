// News of this device's link and address changes from the kernel (rtnetlink: links,
// IPv4 and IPv6 addresses), so the network watch sleeps until something changes.
#pragma once

#include <memory>

#include "core_lib/platform/platform_services.h"

namespace vandrel {

// A feed over a netlink socket of its own; none when the socket cannot be opened.
std::unique_ptr<network_change_feed> netlink_network_changes();

}  // namespace vandrel
