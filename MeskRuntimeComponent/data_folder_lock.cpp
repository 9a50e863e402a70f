#include "MeskRuntimeComponent/data_folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vandrel {

namespace {

const char* const lock_file_name = "mesk.lock";

// The holder's process id, one line: the file is the process's pid file too, so that a
// user (or a script) stops the right mesk where several run.
void write_process_id(int fd) {
    const std::string line = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0) return;
    const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
    (void)written;  // without it the lock still holds; only the id is missing
}

}  // namespace

data_folder_lock::data_folder_lock(const std::string& folder) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += lock_file_name;
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const bool writable = fd_ >= 0;
    // A folder that cannot be written may still hold the file; a shared descriptor locks too.
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    int rc = 0;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        result_ = outcome::held;
        named_ = writable;
        if (writable) write_process_id(fd_);
        return;
    }
    if (errno == EWOULDBLOCK) result_ = outcome::taken;
    ::close(fd_);
    fd_ = -1;
}

data_folder_lock::~data_folder_lock() {
    if (fd_ < 0) return;
    // Emptied while still held, so that no later holder's id is wiped. The file stays: a
    // process that has it open to try the lock must meet the same file as the next one.
    const int emptied = named_ ? ::ftruncate(fd_, 0) : 0;
    (void)emptied;  // when it fails the id stays behind, and the next holder writes over it
    ::close(fd_);
}

std::string data_folder_taken_message(const std::string& folder) { return "another mesk is already using " + folder; }

}  // namespace vandrel
