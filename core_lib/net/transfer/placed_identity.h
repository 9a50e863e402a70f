// What a whole received file is once it takes its name, so that it is known again as
// the very file placed there and never as another that got its inode number (a file
// system gives a freed number to the next new file; a file rewritten in place keeps
// its own): its device and inode with its size, its modification time (which a rename
// keeps), its birth time where the file system keeps one, and its change time, which
// the rename moves. A change time measured before the rename is one the file placed
// cannot have gone back from, nor gone far past; one measured after it is the file's
// for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core_lib/store/db_pool.h"

namespace vandrel {

// How far past its measure before the rename a placed file's change time may lie: the
// rename follows the record of its name, which may wait for a store session and then for
// a busy store (db_busy_timeout_ms each), and the disk's own delay. A later change is
// another's (the user's bytes saved in place with the times put back, say).
inline constexpr std::int64_t rename_change_bound_ns = (2 * std::int64_t{db_busy_timeout_ms} + 2000) * 1'000'000;

struct placed_identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    std::int64_t born_ns = 0;      // 0 where the file system keeps no birth time
    bool named = false;            // measured once the file had its name
    std::int64_t measured_ns = 0;  // the wall clock when it was measured; 0 in older records
};

// The identity of the open file; none when it cannot be read.
std::optional<placed_identity> identity_of_open_file(int fd, bool named);
// The identity of the regular file `name` in the open folder, never through a link;
// none when there is no such file (errno set) or it is something else.
std::optional<placed_identity> identity_in(int folder, const std::string& name);

// The text the store keeps: "DEVICE:INODE:SIZE:MODIFIED:CHANGED:BORN:N:MEASURED", times
// in nanoseconds, N 1 when measured once the file had its name. Older records lack
// MEASURED: their change time stands for it.
std::string identity_text(const placed_identity& identity);
// None for any other text, "" and the bare "DEVICE:INODE" of older versions included:
// such a record proves nothing about the file found.
std::optional<placed_identity> identity_from_text(const std::string& text);

// Whether `found`, measured now, is the file recorded as `placed`.
bool is_placed_file(const placed_identity& placed, const placed_identity& found);
// Whether the file at `path` (its name never followed as a link) is the one recorded
// as `recorded` (identity_text); false when the record proves nothing.
bool is_placed_file_at(const std::string& path, const std::string& recorded);

}  // namespace vandrel
