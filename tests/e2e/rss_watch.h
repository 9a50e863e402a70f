// The largest resident memory of a process, sampled every 200 ms on a thread of its own
// from its start until finish() (or its end).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/e2e/netns_harness.h"

namespace vandrel::testing {

class rss_watch {
public:
    explicit rss_watch(int pid)
        : thread_([this, pid] {
              while (!stop_) {
                  most_ = std::max(most_.load(), process_status_value(pid, "VmRSS"));
                  std::this_thread::sleep_for(std::chrono::milliseconds(200));
              }
          }) {}
    ~rss_watch() { finish(); }
    rss_watch(const rss_watch&) = delete;
    rss_watch& operator=(const rss_watch&) = delete;

    // Stops sampling; the largest resident set seen, in kB.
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

}  // namespace vandrel::testing
