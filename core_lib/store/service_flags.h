// The flags by which the store and the settings wake the service threads, kept per
// running core. downloads_pending and shared_files_changed are each guarded by a mutex
// of their own (taken after db_lock, never the other way round); the three refresh
// flags and the stored events' flag are wake_flags and start set, so every loop runs
// once at start. A thread that
// waits for any flag is woken when it is raised, never polls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vandrel {

// A flag that wakes the threads waiting for it when it is raised.
class wake_flag {
public:
    explicit wake_flag(bool raised) : raised_(raised) {}
    wake_flag(const wake_flag&) = delete;
    wake_flag& operator=(const wake_flag&) = delete;

    // Raising it wakes its waiters.
    wake_flag& operator=(bool value);
    explicit operator bool() const;
    // Waits until it is raised, `give_up` is true or the limit passes; then takes it (it
    // reads false afterwards) and returns what it was. Whoever makes `give_up` true
    // calls wake().
    bool take_within(std::chrono::milliseconds limit, const std::function<bool()>& give_up);
    // Wakes its waiters without raising it, so that they look at `give_up` again.
    void wake();

private:
    mutable std::mutex mutex_;
    std::condition_variable raised_cv_;
    bool raised_;
};

struct service_flags {
    // True tells the download thread to look at its queue of "queued" files again.
    std::mutex downloads_pending_mutex;
    std::condition_variable downloads_raised;
    bool downloads_pending = true;

    wake_flag peer_refresh{true};
    wake_flag discovery{true};
    wake_flag announce{true};
    // Raised by every usage event stored, so that the events upload sleeps while there
    // is nothing to send.
    wake_flag events_stored{true};

    // Set by every change of the shared files; the web-share server tells its clients
    // and clears it.
    std::mutex shared_files_mutex;
    bool shared_files_changed = false;
    std::function<void()> shared_files_listener;
};

void set_downloads_pending(bool value);
bool get_downloads_pending();
// The flag as it was; it reads false afterwards. Taken before a look at the queue, so a
// download stored during the look sets it again for the next one.
bool take_downloads_pending();
// Waits until downloads_pending is set, `give_up` is true or the limit passes, and
// returns the flag. Whoever makes `give_up` true calls wake_flag_waiters().
bool wait_downloads_pending(std::chrono::milliseconds limit, const std::function<bool()>& give_up);
// Wakes every thread waiting for a flag, so that it looks at its `give_up` again.
void wake_flag_waiters();

wake_flag& peer_refresh_flag();
wake_flag& discovery_flag();
wake_flag& lan_announce_flag();
wake_flag& events_stored_flag();

void raise_shared_files_changed();
// Called (under the flag's lock, so it must only hand the news on) at each raise; an
// empty function removes it.
void set_shared_files_listener(std::function<void()> listener);
// The flag as it was; it reads false afterwards.
bool take_shared_files_changed();

}  // namespace vandrel
