// The long-lived threads of a running core, started by name. Each body runs with its
// exceptions caught and logged. stop() sets the stopping flag that every loop tests,
// wakes every sleep_for and wait_readable, and joins the threads; nothing outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/foundation/unique_fd.h"

namespace vandrel {

// A loop's pass that failed (the store locked by another program, say) is tried again
// after this, not at its next period.
inline constexpr std::chrono::seconds failed_pass_retry{5};

class service_threads {
public:
    service_threads();
    ~service_threads() { stop(); }
    service_threads(const service_threads&) = delete;
    service_threads& operator=(const service_threads&) = delete;

    // Starts the body on a thread of its own, named `name` (see start_thread); nothing
    // once stopping.
    void start(std::string name, std::function<void()> body);

    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    // Waits for the period, or less when stopping begins; false when stopping.
    bool sleep_for(std::chrono::milliseconds period);
    // Waits until `descriptor` is readable, the period passes or stopping begins; false
    // when stopping.
    bool wait_readable(int descriptor, std::chrono::milliseconds period);

    // Sets the flag and wakes the sleepers, without joining.
    void request_stop();
    // request_stop(), then joins every thread. Must not run on one of them.
    void stop();

private:
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::thread> threads_;
    // Readable once stopping begins, for the loops that wait on a descriptor.
    unique_fd stop_event_;
};

}  // namespace vandrel
