// Where received and partial files are written, never through a symbolic link: below
// the folder the platform gives for a kind of file (whose own links are the user's
// choice), every folder is opened relative to the one before with O_NOFOLLOW, so a link
// planted there is never entered. A link, or anything but a folder, where a folder
// should be is a name in use: the folder takes the first backup-rule name that is a
// folder or free. The lengths of a received path are checked against what the file
// system that takes it allows before anything is fetched.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace vandrel {

// The names tried for one folder (its own and its backup-rule names) before there
// counts as none.
inline constexpr unsigned folder_name_attempts = 100;

// An open folder, closed when it goes.
class folder_handle {
public:
    folder_handle() = default;
    explicit folder_handle(int fd) : fd_(fd) {}
    ~folder_handle();
    folder_handle(folder_handle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    folder_handle& operator=(folder_handle&& other) noexcept;
    folder_handle(const folder_handle&) = delete;
    folder_handle& operator=(const folder_handle&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The folder at `path`, as the platform gives it; an empty handle (errno set) when it
// cannot be opened.
folder_handle open_folder_at(const std::string& path);

// The folder `name` inside `parent`, never through a link: when `name` is a link or not
// a folder, the first of its backup-rule names (backup_file_name with size 0) that is a
// folder, or, with `make`, that is free and then made with `mode`. The name taken goes
// to `taken`; `made` is set when it was made here (or by another at the same moment), so
// that its entry in `parent` may not be on disk yet. An empty handle (errno set) when
// there is none.
folder_handle open_folder_in(const folder_handle& parent, const std::string& name, bool make, mode_t mode,
                             std::string* taken = nullptr, bool* made = nullptr);

// The name `open_folder_in` would take for `name` inside the folder at `path`, looked up
// without making anything; `name` itself when nothing of it is there.
std::string folder_name_in(const std::string& path, const std::string& name);

// Whether nothing at all stands under `name` in the folder, not even a link.
bool name_free(const folder_handle& folder, const std::string& name);

// "" when a received file of `relative` ("folders/name") and `size` fits the file system
// of `folder` (ending in "/") under its name and under the longest backup-rule name it
// may take: each name within NAME_MAX and the whole path within PATH_MAX. Otherwise the
// message, "path too long: " and what does not fit.
std::string received_path_problem(const std::string& folder, const std::string& relative, std::uint64_t size);

}  // namespace vandrel
