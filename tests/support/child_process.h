// A child program for tests: started with its own environment, fed lines on standard
// input, its standard output read line by line with a time limit. The destructor kills
// a child that is still running and reaps it. One that had died unasked (by a signal or
// a failing status) is reported on standard error when the test next turns to it (a
// line, a signal, its input closed) or lets it go, as is a write that finds it gone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::testing {

class ChildProcess {
public:
    // argv[0] is the program path; env entries are "NAME=value" and replace the
    // environment as a whole. Throws std::runtime_error when it cannot start.
    // With `own_process_group` the child leads a process group of its own, so that the
    // end of whatever started the tests never hangs it up (a group left without a
    // parent outside it while one of it is stopped gets SIGHUP from the kernel), nor
    // does a terminal's Ctrl-C reach it; it is killed when the thread that started it
    // ends, so that a test killed outright leaves no child behind.
    ChildProcess(std::vector<std::string> argv, std::vector<std::string> env, bool own_process_group = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void write_line(const std::string& line);
    void close_input();

    // The next output line, or nothing when none came within the time limit or the
    // output ended.
    std::optional<std::string> read_line(std::chrono::milliseconds limit);
    // Reads lines until one starts with `prefix`; the lines passed over are kept in
    // `skipped` when given.
    std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds limit,
                                             std::vector<std::string>* skipped = nullptr);

    void send_signal(int signal);
    // The exit status (as from waitpid) once the child ended within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

    pid_t pid() const { return pid_; }

private:
    // Reaps a child that has ended and was not waited for yet; true when it did so now.
    bool ended_by_itself();
    // Reports, once, a child that ended by itself with a failing status before the test
    // did what `before` says.
    void report_unasked_end(const std::string& before);

    std::string command_;  // for messages
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    std::string buffer_;
    bool reaped_ = false;
    bool reported_ = false;
    int status_ = 0;
};

// "exit status N" or "killed by signal N (name)", for a status as from waitpid.
std::string describe_status(int status);

// The current environment with the given entries set or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

}  // namespace vandrel::testing
