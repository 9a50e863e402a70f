// Mounts that put a test's files on a file system of a chosen kind: read-only, small
// and soon full, or a thin disk that fails the write-back of what it took. Root only;
// each says why it cannot be made (mount_error()), and unmounts when it goes out of
// scope. Tests that run in-process call private_mount_namespace() first, so that nothing
// they mount is seen outside them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vandrel::testing {

// Moves the calling thread (and what it starts from then on) into a mount namespace of
// its own whose mounts propagate nowhere; "" when done, else why not.
std::string private_mount_namespace();

class test_mount {
public:
    // `folder` again, read-only.
    static test_mount read_only(const std::string& folder);
    // A tmpfs of `bytes` over `folder` (which must exist; its files are hidden meanwhile).
    static test_mount tmpfs(const std::string& folder, std::uint64_t bytes);

    test_mount(test_mount&& other) noexcept;
    test_mount& operator=(test_mount&&) = delete;
    test_mount(const test_mount&) = delete;
    ~test_mount();

    // "" when the mount is in place.
    const std::string& mount_error() const { return error_; }
    void unmount();
    // A tmpfs made larger or smaller in place, its files kept; "" when done, else why not.
    std::string resize(std::uint64_t bytes);

private:
    test_mount() = default;
    std::string folder_;
    std::string error_;
    bool mounted_ = false;
};

// An ext4 without a journal over `folder`, on a loop device whose backing file lies,
// sparse, on a tmpfs of its own that is far smaller than the file system: a thin disk.
// The file system takes writes into the cache whatever the tmpfs holds; once the tmpfs
// is full (fill_backing), their write-back fails, and the failure is told once per file,
// to the first call that asks. Every block of the file system's own bookkeeping is
// written when it is made, so that only new data needs room. It can also be frozen:
// writes then wait until it is thawed. Everything it made goes with it: the mount, the
// loop device, the tmpfs and its folder.
class thin_disk {
public:
    // `disk_bytes` as the file system sees it, `backing_bytes` what the tmpfs holds.
    thin_disk(const std::string& folder, std::uint64_t disk_bytes, std::uint64_t backing_bytes);
    ~thin_disk();
    thin_disk(const thin_disk&) = delete;
    thin_disk& operator=(const thin_disk&) = delete;

    // "" when the disk is in place, else why it could not be made.
    const std::string& mount_error() const { return error_; }
    // Takes all but `left` bytes of what the tmpfs has free (once what the file system
    // holds was written back); "" when done, else why not.
    std::string fill_backing(std::uint64_t left);
    // Gives back what fill_backing took.
    void empty_backing();
    // Writes to the file system wait while it is frozen; "" when done, else why not.
    std::string freeze();
    void thaw();

private:
    std::string folder_;
    std::string backing_folder_;  // the tmpfs
    std::unique_ptr<test_mount> backing_;
    int loop_fd_ = -1;
    bool mounted_ = false;
    bool frozen_ = false;
    std::string error_;
};

}  // namespace vandrel::testing
