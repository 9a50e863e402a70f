#include "MeskRuntimeComponent/network_changes.h"

#include <array>
#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include "core_lib/foundation/unique_fd.h"

namespace vandrel {

namespace {

class netlink_feed : public network_change_feed {
public:
    explicit netlink_feed(unique_fd socket) : socket_(std::move(socket)) {}
    int descriptor() const override { return socket_.get(); }
    void drain() override {
        // What the messages say is not needed: the watch looks at everything again. A
        // queue that overflowed (ENOBUFS) lost news, which a look makes good as well.
        std::array<char, 8192> buffer{};
        for (int i = 0; i < 1024; ++i) {
            const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        }
    }

private:
    unique_fd socket_;
};

}  // namespace

std::unique_ptr<network_change_feed> netlink_network_changes() {
    unique_fd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!socket) return nullptr;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return nullptr;
    return std::make_unique<netlink_feed>(std::move(socket));
}

}  // namespace vandrel
