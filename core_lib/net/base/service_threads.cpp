#include "core_lib/net/base/service_threads.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>

#include "core_lib/foundation/named_thread.h"

namespace vandrel {

service_threads::service_threads() : stop_event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void service_threads::start(std::string name, std::function<void()> body) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping()) return;
    threads_.push_back(start_thread(std::move(name), std::move(body)));
}

bool service_threads::sleep_for(std::chrono::milliseconds period) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, period, [this] { return stopping(); });
    return !stopping();
}

bool service_threads::wait_readable(int descriptor, std::chrono::milliseconds period) {
    // Without its stop event a wait could outlast the stop: the descriptor is left out.
    if (!stop_event_) return sleep_for(period);
    std::array<pollfd, 2> watched{pollfd{descriptor, POLLIN, 0}, pollfd{stop_event_.get(), POLLIN, 0}};
    const auto until = std::chrono::steady_clock::now() + period;
    while (!stopping()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ready =
            ::poll(watched.data(), watched.size(), static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (ready > 0) break;
        // A descriptor that cannot be watched: the rest of the period is slept.
        if (ready < 0 && errno != EINTR) return sleep_for(left);
    }
    return !stopping();
}

void service_threads::request_stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
    if (stop_event_) {
        const std::uint64_t one = 1;
        // Readable from now on: every wait_readable ends, now and later.
        [[maybe_unused]] const ssize_t n = ::write(stop_event_.get(), &one, sizeof one);
    }
}

void service_threads::stop() {
    request_stop();
    std::vector<std::thread> joining;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        joining.swap(threads_);
    }
    for (std::thread& thread : joining) {
        if (thread.joinable()) thread.join();
    }
}

}  // namespace vandrel
