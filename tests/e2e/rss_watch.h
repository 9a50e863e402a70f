// The largest value a sample gives, sampled every 200 ms on a thread of its own from its
// start until finish(): a process's resident memory, a store's size on disk.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "tests/e2e/netns_harness.h"

namespace vandrel::testing {

class peak_watch {
public:
    explicit peak_watch(std::function<long()> sample)
        : thread_([this, sample = std::move(sample)] {
              while (!stop_) {
                  most_ = std::max(most_.load(), sample());
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          }) {}
    ~peak_watch() { finish(); }
    peak_watch(const peak_watch&) = delete;
    peak_watch& operator=(const peak_watch&) = delete;

    // Stops sampling; the largest value seen.
    long finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        return most_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> most_{0};
    std::thread thread_;
};

// The largest resident memory of a process (until its end), in kB.
class rss_watch : public peak_watch {
public:
    explicit rss_watch(int pid) : peak_watch([pid] { return process_status_value(pid, "VmRSS"); }) {}
};

}  // namespace vandrel::testing
