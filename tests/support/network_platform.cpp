#include "tests/support/network_platform.h"

#include <cstdint>
#include <utility>

#include <sys/eventfd.h>

#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/platform_state.h"

namespace vandrel::testing {

namespace {

class eventfd_feed : public network_change_feed {
public:
    explicit eventfd_feed(std::shared_ptr<unique_fd> fd) : fd_(std::move(fd)) {}
    int descriptor() const override { return fd_->get(); }
    void drain() override {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(fd_->get(), &count, sizeof count);
    }

private:
    std::shared_ptr<unique_fd> fd_;
};

}  // namespace

void network_platform::tell_changes() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    changes_ = std::make_shared<unique_fd>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

std::unique_ptr<network_change_feed> network_platform::watch_network_changes() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    if (!changes_) return nullptr;
    return std::make_unique<eventfd_feed>(changes_);
}

void network_platform::changed() {
    if (!changes_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(changes_->get(), &one, sizeof one);
}

void network_platform::set_local_ips(std::vector<std::string> ips) {
    std::lock_guard<std::mutex> lock(network_mutex_);
    local_ips_ = std::move(ips);
    changed();
}

void network_platform::set_broadcast_addresses(std::vector<std::string> addresses) {
    std::lock_guard<std::mutex> lock(network_mutex_);
    broadcast_addresses_ = std::move(addresses);
    changed();
}

void network_platform::set_local_networks(std::vector<std::string> networks) {
    std::lock_guard<std::mutex> lock(network_mutex_);
    local_networks_ = std::move(networks);
    changed();
}

std::vector<std::string> network_platform::get_local_networks() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    return local_networks_;
}

void network_platform::set_wifi(std::string ssid, std::string bssid) {
    std::lock_guard<std::mutex> lock(network_mutex_);
    ssid_ = std::move(ssid);
    bssid_ = std::move(bssid);
    changed();
}

std::vector<std::string> network_platform::get_local_ips() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    return local_ips_;
}

std::vector<std::string> network_platform::get_broadcast_addresses() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    return broadcast_addresses_;
}

std::string network_platform::get_wifi_ssid() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    return ssid_;
}

std::string network_platform::get_wifi_bssid() {
    std::lock_guard<std::mutex> lock(network_mutex_);
    return bssid_;
}

bool switchable_hotspot::start(const std::string& ssid, const std::string& passphrase) {
    std::lock_guard<std::mutex> lock(mutex_);
    ssid_ = ssid;
    passphrase_ = passphrase;
    started_ = true;
    return true;
}

void switchable_hotspot::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
}

bool switchable_hotspot::is_started() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

std::string switchable_hotspot::ssid() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ssid_;
}

std::string switchable_hotspot::passphrase() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return passphrase_;
}

network_doubles install_network_doubles() {
    network_doubles doubles;
    platform_state& links = current_platform::get();
    if (const std::shared_ptr<PlatformServices> before = links.services()) {
        doubles.platform->set_data_folder(before->get_data_folder_path());
        doubles.platform->set_local_folder(before->get_local_folder_path());
    }
    links.set_services(doubles.platform);
    links.set_hotspot(doubles.hotspot);
    return doubles;
}

}  // namespace vandrel::testing
