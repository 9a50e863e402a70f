#include "core_lib/net/http/io_manager.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

namespace vandrel {
namespace {

using namespace std::chrono_literals;

TEST(IoManager, RunsPollChecksAndSurvivesThrowingHandlers) {
    std::atomic<int> polls{0};
    std::atomic<bool> after_throw{false};
    {
        io_manager manager("checks", 5ms);
        manager.add_poll_check([&] { ++polls; });
        manager.add_poll_check([thrown = false]() mutable {
            if (!thrown) {
                thrown = true;
                throw std::runtime_error("check failed");
            }
        });
        boost::asio::post(manager.context(), [] { throw std::runtime_error("handler failed"); });
        boost::asio::post(manager.context(), [&] { after_throw = true; });
        for (int i = 0; i < 400 && (polls < 3 || !after_throw); ++i) std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(polls, 3);
    EXPECT_TRUE(after_throw);
}

// Voluntary context switches of the calling thread so far.
long own_switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Without poll checks the first thread sleeps until a handler is due: it does not wake
// in slices while nothing happens, and a check added later still runs.
TEST(IoManager, SleepsWithoutChecksUntilWorkComes) {
    io_manager manager("idle", 5ms);
    const auto switches_on_its_thread = [&manager] {
        std::promise<long> seen;
        boost::asio::post(manager.context(), [&seen] { seen.set_value(own_switches()); });
        return seen.get_future().get();
    };
    const long before = switches_on_its_thread();
    std::this_thread::sleep_for(300ms);
    const long after = switches_on_its_thread();
    // Slices of 5 ms would have woken it about 60 times.
    EXPECT_LE(after - before, 5);

    std::promise<void> checked;
    std::atomic<bool> once{false};
    manager.add_poll_check([&] {
        if (!once.exchange(true)) checked.set_value();
    });
    EXPECT_EQ(checked.get_future().wait_for(10s), std::future_status::ready);
}

// The contexts in turn run on threads of their own, each one at a time; stop() joins
// them all, and nothing runs after it.
TEST(IoManager, SpreadsContextsOverItsThreadsAndRunsNothingAfterStop) {
    io_manager manager("threads", 50ms, 3);
    EXPECT_EQ(manager.thread_count(), 3u);
    std::mutex mutex;
    std::set<std::thread::id> seen;
    std::atomic<int> ran{0};
    std::vector<boost::asio::io_context*> contexts;
    for (int i = 0; i < 3; ++i) contexts.push_back(&manager.next_context());
    EXPECT_EQ(contexts[0], &manager.context());
    EXPECT_EQ(&manager.next_context(), contexts[0]);  // round again
    for (auto* context : contexts) {
        boost::asio::post(*context, [&] {
            EXPECT_TRUE(manager.on_manager_thread());
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(std::this_thread::get_id());
            ++ran;
        });
    }
    for (int i = 0; i < 400 && ran < 3; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_FALSE(manager.on_manager_thread());

    manager.stop();
    std::atomic<bool> late{false};
    for (auto* context : contexts) boost::asio::post(*context, [&] { late = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(late);
}

}  // namespace
}  // namespace vandrel
