#include "tests/support/test_mounts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tests/support/child_process.h"

namespace vandrel::testing {

namespace {

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// A descriptor closed when it goes out of scope.
struct scoped_fd {
    int fd = -1;
    explicit scoped_fd(int given) : fd(given) {}
    ~scoped_fd() {
        if (fd >= 0) ::close(fd);
    }
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
};

// Binds a free loop device to the open file; its open descriptor (the device goes once
// that and every mount of it are closed), or -1 with errno set.
int bind_loop_device(int file) {
    const scoped_fd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    if (control.fd < 0) return -1;
    // Another process may take the same free device first: the next one is asked for.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int number = ::ioctl(control.fd, LOOP_CTL_GET_FREE);
        if (number < 0) return -1;
        const std::string device = "/dev/loop" + std::to_string(number);
        scoped_fd loop(::open(device.c_str(), O_RDWR | O_CLOEXEC));
        if (loop.fd < 0) continue;
        loop_config config{};
        config.fd = static_cast<std::uint32_t>(file);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop.fd, LOOP_CONFIGURE, &config) == 0) return std::exchange(loop.fd, -1);
        if (errno != EBUSY) return -1;
    }
    errno = EBUSY;
    return -1;
}

// The loop device's path, from its open descriptor.
std::string loop_device_path(int loop) {
    loop_info64 info{};
    if (::ioctl(loop, LOOP_GET_STATUS64, &info) != 0) return "";
    return "/dev/loop" + std::to_string(info.lo_number);
}

}  // namespace

std::string private_mount_namespace() {
    if (::geteuid() != 0) return "mounts need root";
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare(CLONE_NEWNS)");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("making / private");
    return "";
}

test_mount test_mount::read_only(const std::string& folder) {
    test_mount made;
    made.folder_ = folder;
    if (::geteuid() != 0) {
        made.error_ = "mounts need root";
    } else if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        made.error_ = failed("bind mount");
    } else {
        made.mounted_ = true;
        if (::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            made.error_ = failed("read-only remount");
        }
    }
    return made;
}

test_mount test_mount::tmpfs(const std::string& folder, std::uint64_t bytes) {
    test_mount made;
    made.folder_ = folder;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::geteuid() != 0) {
        made.error_ = "mounts need root";
    } else if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        made.error_ = failed("tmpfs mount");
    } else {
        made.mounted_ = true;
    }
    return made;
}

test_mount::test_mount(test_mount&& other) noexcept
    : folder_(std::move(other.folder_)),
      error_(std::move(other.error_)),
      mounted_(std::exchange(other.mounted_, false)) {}

test_mount::~test_mount() { unmount(); }

std::string test_mount::resize(std::uint64_t bytes) {
    if (!mounted_) return "not mounted";
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return failed("tmpfs remount");
    return "";
}

void test_mount::unmount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
}

thin_disk::thin_disk(const std::string& folder, std::uint64_t disk_bytes, std::uint64_t backing_bytes)
    : folder_(folder) {
    if (::geteuid() != 0) {
        error_ = "mounts need root";
        return;
    }
    std::string made = "/tmp/mesk-thin-XXXXXX";
    if (::mkdtemp(made.data()) == nullptr) {
        error_ = failed("mkdtemp");
        return;
    }
    backing_folder_ = made;
    backing_ = std::make_unique<test_mount>(test_mount::tmpfs(backing_folder_, backing_bytes));
    if (!backing_->mount_error().empty()) {
        error_ = backing_->mount_error();
        return;
    }
    {
        const scoped_fd image(::open((backing_folder_ + "/disk").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (image.fd < 0 || ::ftruncate(image.fd, static_cast<off_t>(disk_bytes)) != 0) {
            error_ = failed("backing file");
            return;
        }
        loop_fd_ = bind_loop_device(image.fd);
        if (loop_fd_ < 0) {
            error_ = failed("no loop device");
            return;
        }
    }
    const std::string device = loop_device_path(loop_fd_);
    // No journal, every group's bitmaps and inode table written now, few inodes, nothing
    // discarded (which would take the blocks written back out of the tmpfs again), and
    // errors let pass: a failed write-back leaves the file system usable.
    ChildProcess mkfs({"/usr/bin/env", "mkfs.ext4", "-q", "-F", "-O", "^has_journal,^metadata_csum", "-E",
                       "lazy_itable_init=0,nodiscard", "-N", "1024", "-m", "0", "-e", "continue", device},
                      environment_with({"PATH=/usr/sbin:/sbin:/usr/bin:/bin"}));
    const std::optional<int> status = mkfs.wait_exit(std::chrono::seconds(60));
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        error_ = "mkfs.ext4 failed on " + device;
        return;
    }
    if (::mount(device.c_str(), folder_.c_str(), "ext4", MS_NOSUID | MS_NODEV, "") != 0) {
        error_ = failed("ext4 mount");
        return;
    }
    mounted_ = true;
}

thin_disk::~thin_disk() {
    thaw();
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    // The loop device goes with its last user.
    if (loop_fd_ >= 0) ::close(loop_fd_);
    backing_.reset();
    if (!backing_folder_.empty()) ::rmdir(backing_folder_.c_str());
}

std::string thin_disk::fill_backing(std::uint64_t left) {
    if (!mounted_) return "not mounted";
    {
        const scoped_fd root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (root.fd < 0 || ::syncfs(root.fd) != 0) return failed("syncfs");
    }
    struct statvfs room {};
    if (::statvfs(backing_folder_.c_str(), &room) != 0) return failed("statvfs");
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (free_bytes <= left) return "";
    const scoped_fd filler(::open((backing_folder_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (filler.fd < 0) return failed("filler");
    const int result = ::posix_fallocate(filler.fd, 0, static_cast<off_t>(free_bytes - left));
    return result == 0 ? "" : std::string("posix_fallocate: ") + std::strerror(result);
}

void thin_disk::empty_backing() {
    if (!backing_folder_.empty()) ::unlink((backing_folder_ + "/filler").c_str());
}

std::string thin_disk::freeze() {
    if (!mounted_) return "not mounted";
    const scoped_fd root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0 || ::ioctl(root.fd, FIFREEZE, 0) != 0) return failed("FIFREEZE");
    frozen_ = true;
    return "";
}

void thin_disk::thaw() {
    if (!frozen_) return;
    const scoped_fd root(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.fd >= 0) ::ioctl(root.fd, FITHAW, 0);
    frozen_ = false;
}

}  // namespace vandrel::testing
