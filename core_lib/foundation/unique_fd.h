// unique_fd: owns one file descriptor and closes it when it goes; moves, never copies.
// -1 holds nothing.
#pragma once

#include <utility>

#include <unistd.h>

namespace vandrel {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int descriptor) : fd_(descriptor) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int descriptor = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = descriptor;
    }

private:
    int fd_ = -1;
};

}  // namespace vandrel
