// The kernel's news of link and address changes, in a network namespace of the test's
// own (nothing changes on the machine's own network).
#include "MeskRuntimeComponent/network_changes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core_lib/foundation/unique_fd.h"

namespace vandrel {
namespace {

bool readable(int descriptor, int wait_ms) {
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, wait_ms) == 1;
}

// Brings the loopback link of the calling thread's network namespace up.
std::string bring_loopback_up() {
    const unique_fd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (!probe || ::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return std::strerror(errno);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(probe.get(), SIOCSIFFLAGS, &request) != 0) return std::strerror(errno);
    return "";
}

TEST(NetworkChanges, ALinkThatComesUpIsToldAndDrainingTakesTheNews) {
    if (::geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
    // The namespace belongs to this thread alone.
    std::thread([] {
        ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << std::strerror(errno);
        const auto feed = netlink_network_changes();
        ASSERT_TRUE(feed);
        EXPECT_FALSE(readable(feed->descriptor(), 0)) << "nothing changed yet";
        ASSERT_EQ(bring_loopback_up(), "");
        EXPECT_TRUE(readable(feed->descriptor(), 10000));
        feed->drain();
        EXPECT_FALSE(readable(feed->descriptor(), 0)) << "the news was taken";
    }).join();
}

}  // namespace
}  // namespace vandrel
