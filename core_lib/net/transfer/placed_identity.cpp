#include "core_lib/net/transfer/placed_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <vector>

#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/transfer/received_paths.h"

namespace vandrel {

namespace {

std::int64_t nanoseconds(const struct statx_timestamp& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

std::optional<placed_identity> identity_of(int folder, const char* name, int flags, bool named) {
    struct statx info {};
    if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return std::nullopt;
    if (!S_ISREG(info.stx_mode)) {
        errno = EISDIR;
        return std::nullopt;
    }
    placed_identity identity;
    identity.device = ::makedev(info.stx_dev_major, info.stx_dev_minor);
    identity.inode = info.stx_ino;
    identity.size = info.stx_size;
    identity.modified_ns = nanoseconds(info.stx_mtime);
    identity.changed_ns = nanoseconds(info.stx_ctime);
    identity.born_ns = (info.stx_mask & STATX_BTIME) != 0 ? nanoseconds(info.stx_btime) : 0;
    identity.named = named;
    // The file system's clock: a change after this shows a time no earlier.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    identity.measured_ns = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return identity;
}

template <typename Number>
bool read_number(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && at == end;
}

}  // namespace

std::optional<placed_identity> identity_of_open_file(int fd, bool named) {
    return identity_of(fd, "", AT_EMPTY_PATH, named);
}

std::optional<placed_identity> identity_in(int folder, const std::string& name) {
    return identity_of(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, true);
}

std::string identity_text(const placed_identity& identity) {
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode) + ":" +
           std::to_string(identity.size) + ":" + std::to_string(identity.modified_ns) + ":" +
           std::to_string(identity.changed_ns) + ":" + std::to_string(identity.born_ns) + ":" +
           (identity.named ? "1" : "0") + ":" + std::to_string(identity.measured_ns);
}

std::optional<placed_identity> identity_from_text(const std::string& text) {
    const std::vector<std::string> fields = split(text, ":");
    placed_identity identity;
    if ((fields.size() != 7 && fields.size() != 8) || !read_number(fields[0], identity.device) ||
        !read_number(fields[1], identity.inode) || !read_number(fields[2], identity.size) ||
        !read_number(fields[3], identity.modified_ns) || !read_number(fields[4], identity.changed_ns) ||
        !read_number(fields[5], identity.born_ns) || (fields[6] != "0" && fields[6] != "1") ||
        (fields.size() == 8 && !read_number(fields[7], identity.measured_ns)))
        return std::nullopt;
    identity.named = fields[6] == "1";
    return identity;
}

bool is_placed_file(const placed_identity& placed, const placed_identity& found) {
    if (found.device != placed.device || found.inode != placed.inode || found.size != placed.size ||
        found.modified_ns != placed.modified_ns)
        return false;
    // A new file that got the number was born after the one placed.
    if (placed.born_ns != 0 && found.born_ns != placed.born_ns) return false;
    // Nothing but a change of the file moves its change time on: the rename to its name
    // did, once, soon after the measure.
    if (placed.named) return found.changed_ns == placed.changed_ns;
    const std::int64_t measured = std::max(placed.changed_ns, placed.measured_ns);
    return found.changed_ns >= placed.changed_ns && found.changed_ns - measured <= rename_change_bound_ns;
}

bool is_placed_file_at(const std::string& path, const std::string& recorded) {
    const std::optional<placed_identity> placed = identity_from_text(recorded);
    if (!placed || path.empty()) return false;
    const folder_handle folder = open_folder_at(parent_folder_of_path(path));
    if (!folder) return false;
    const std::optional<placed_identity> found = identity_in(folder.fd(), file_name_of_path(path));
    return found && is_placed_file(*placed, *found);
}

}  // namespace vandrel
