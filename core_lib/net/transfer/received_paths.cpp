#include "core_lib/net/transfer/received_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/transfer/transfer_errors.h"

namespace vandrel {

namespace {

std::string candidate(const std::string& name, unsigned attempt) {
    return attempt == 0 ? name : backup_file_name(name, 0, attempt - 1);
}

// What stands under the name: 'd' a folder, '-' nothing, 'x' anything else (a link
// included); 'e' when it cannot be told (errno set).
char kind_at(int parent, const std::string& name) {
    struct stat info {};
    if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return S_ISDIR(info.st_mode) ? 'd' : 'x';
    return errno == ENOENT ? '-' : 'e';
}

long limit_of(const std::string& folder, int name, long fallback) {
    errno = 0;
    const long value = ::pathconf(folder.c_str(), name);
    return value > 0 ? value : fallback;
}

}  // namespace

folder_handle::~folder_handle() {
    if (fd_ >= 0) ::close(fd_);
}

folder_handle& folder_handle::operator=(folder_handle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

folder_handle open_folder_at(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return {};
    }
    return folder_handle(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

folder_handle open_folder_in(const folder_handle& parent, const std::string& name, bool make, mode_t mode,
                             std::string* taken, bool* made) {
    for (unsigned attempt = 0; attempt < folder_name_attempts; ++attempt) {
        const std::string tried = candidate(name, attempt);
        const char kind = kind_at(parent.fd(), tried);
        if (kind == 'e') return {};
        if (kind == 'x') continue;
        if (kind == '-') {
            if (!make) {
                errno = ENOENT;
                return {};
            }
            // Made meanwhile by another: opened below all the same.
            if (::mkdirat(parent.fd(), tried.c_str(), mode) != 0 && errno != EEXIST) return {};
            if (made) *made = true;
        }
        // O_NOFOLLOW: a link put in its place since the look is refused, never entered.
        folder_handle opened(::openat(parent.fd(), tried.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (opened) {
            if (taken) *taken = tried;
            return opened;
        }
        if (errno != ELOOP && errno != ENOTDIR) return {};
    }
    errno = EEXIST;
    return {};
}

std::string folder_name_in(const std::string& path, const std::string& name) {
    const folder_handle folder = open_folder_at(path);
    if (!folder) return name;
    for (unsigned attempt = 0; attempt < folder_name_attempts; ++attempt) {
        std::string tried = candidate(name, attempt);
        if (kind_at(folder.fd(), tried) != 'x') return tried;
    }
    return name;
}

bool name_free(const folder_handle& folder, const std::string& name) { return kind_at(folder.fd(), name) == '-'; }

std::string received_path_problem(const std::string& folder, const std::string& relative, std::uint64_t size) {
    const long name_max = limit_of(folder, _PC_NAME_MAX, NAME_MAX);
    const long path_max = limit_of(folder, _PC_PATH_MAX, PATH_MAX);
    const std::vector<std::string> steps = split(relative, "/");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // The file may take its longest backup-rule name.
        const std::string longest =
            i + 1 < steps.size() ? steps[i] : backup_file_name(steps[i], size, backup_name_attempts - 1);
        if (static_cast<long>(longest.size()) > name_max) {
            return transfer_error::path_too_long + std::string("a name of ") + std::to_string(longest.size()) +
                   " bytes, where the file system allows " + std::to_string(name_max);
        }
    }
    const std::string& name = steps.empty() ? relative : steps.back();
    const std::size_t longest_path =
        folder.size() + relative.size() - name.size() + backup_file_name(name, size, backup_name_attempts - 1).size();
    // The terminating byte counts in PATH_MAX.
    if (static_cast<long>(longest_path) >= path_max) {
        return transfer_error::path_too_long + std::to_string(longest_path) + " bytes, where the file system allows " +
               std::to_string(path_max - 1);
    }
    return "";
}

}  // namespace vandrel
