// The service threads' waits: each ends at its news or at the stop, whichever comes first.
#include "core_lib/net/base/service_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>

#include <sys/eventfd.h>
#include <unistd.h>

#include "core_lib/foundation/unique_fd.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;

void poke(const unique_fd& event) {
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(event.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
}

TEST(ServiceThreads, AWaitOnADescriptorEndsWhenItIsReadableOrTheThreadsStop) {
    service_threads threads;
    const unique_fd event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    ASSERT_TRUE(event);

    // News: the wait ends, and the threads go on.
    auto news = std::async(std::launch::async, [&] { return threads.wait_readable(event.get(), 1h); });
    poke(event);
    EXPECT_TRUE(news.get());

    // The stop: a wait of an hour on a quiet descriptor ends, and so does every later one.
    std::uint64_t taken = 0;
    ASSERT_EQ(::read(event.get(), &taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
    std::atomic<bool> waiting{false};
    auto stopped = std::async(std::launch::async, [&] {
        waiting = true;
        return threads.wait_readable(event.get(), 1h);
    });
    while (!waiting) std::this_thread::yield();
    threads.request_stop();
    EXPECT_FALSE(stopped.get());
    EXPECT_FALSE(threads.wait_readable(event.get(), 1h));
    EXPECT_FALSE(threads.sleep_for(1h));
}

}  // namespace
}  // namespace vandrel
