#include "core_lib/net/transfer/output_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/job_pool.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/placed_identity.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/received_files.h"

namespace vandrel {

namespace {

// A received file goes to disk in windows of this size while it arrives: each whole
// window is started as soon as it is written, and the one before it waited for and let
// go of, so no more than about two windows wait for the flush before the rename, and
// the file's next pages take the memory of those already on disk: a large file fills
// neither the memory nor the cache, and writing into pages used a moment ago costs a
// fraction of writing into new ones.
constexpr std::uint64_t write_out_window = std::uint64_t{8} << 20;

// Whether a rename failed because something stands under the new name.
bool in_the_way(int error) { return error == EEXIST || error == ENOTEMPTY || error == EISDIR; }

// The relative path a file landed at: its folders below the kind's folder and its name.
std::string joined(const std::string& folders, const std::string& name) {
    return folders.empty() ? name : folders + "/" + name;
}

}  // namespace

std::string received_file_folder(const std::string& name) {
    try {
        // The last component only: the kind's folder, whatever folders the name has.
        const std::string target = download_target_for_file(safe_file_name(name));
        if (target.empty()) return "";
        // Whatever stands under the file's own name: a link there is never followed.
        return resolve_storage_folder(target);
    } catch (const std::exception&) {
        return "";
    }
}

winrt_file_output::~winrt_file_output() { close_file(); }

void winrt_file_output::close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool winrt_file_output::create() {
    close_file();
    open_path_.clear();
    const std::string path = partial_path();
    if (path.empty()) {
        error = transfer_error::no_download_folder;
        return false;
    }
    {
        // Made (when missing) and the file begun in it before an empty one can go.
        const std::unique_lock<std::mutex> lock = hold_partial_folders();
        const folder_handle kind = open_folder_at(kind_folder());
        if (kind) partial_dir_ = open_partial_folder(kind, true);
        // Opened if it is there, so that what an earlier attempt wrote is kept and grown.
        if (kind && partial_dir_) {
            fd_ = ::openat(partial_dir_.fd(), partial_file_name(file_id).c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        }
    }
    if (fd_ < 0) {
        error = std::strerror(errno);
        if (error.empty()) error = transfer_error::unknown_file_transfer_error;
        return false;
    }
    struct stat info {};
    opened_at_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    end_ = written_out_ = opened_at_;
    open_path_ = path;
    return true;
}

bool winrt_file_output::open_target_folder(const storage_path_fields& target) {
    const std::string root = kind_folder();
    // No folder for the kind: nothing opens.
    folder_handle dir = open_folder_at(root);
    std::string relative;
    std::string at = root;  // dir's path
    for (const std::string& step : split(target.relid, "/")) {
        if (!dir) return false;
        if (step.empty()) continue;
        // A link or a file under a folder's name is a name in use: the folder takes the
        // first backup-rule name that is free.
        std::string taken;
        bool made = false;
        folder_handle next = open_folder_in(dir, step, true, 0755, &taken, &made);
        if (made) made_in_.emplace_back(at, std::move(dir));
        dir = std::move(next);
        relative = joined(relative, taken);
        at.append(taken).append("/");
    }
    if (!dir) return false;
    target_dir_ = std::move(dir);
    target_relative_ = relative;
    target_folder_ = root + (relative.empty() ? "" : relative + "/");
    return true;
}

bool winrt_file_output::choose_name() {
    const auto target = split_storage_path(storage_target());
    if (!target || !open_target_folder(*target)) return false;
    for (; attempt_ < backup_name_attempts + 1; ++attempt_) {
        const std::string name =
            attempt_ == 0 ? target->name : backup_file_name(target->name, total_bytes, attempt_ - 1);
        target_name_ = name;
        target_storage_path_ = join_storage_path({target->token, target_relative_, name});
        // Another peer's file, even one the user removed since: its chat still opens it.
        if (db_received_file_at(target_storage_path_, file_id)) continue;
        // Anything there, a link too, is in use.
        if (name_free(target_dir_, name)) return true;
    }
    return false;
}

bool winrt_file_output::rename_into_place() const {
    const std::string from = partial_file_name(file_id);
    if (::renameat2(partial_dir_.fd(), from.c_str(), target_dir_.fd(), target_name_.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system that cannot promise it: look first.
    if (!name_free(target_dir_, target_name_)) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(partial_dir_.fd(), from.c_str(), target_dir_.fd(), target_name_.c_str()) == 0;
}

bool winrt_file_output::place() {
    for (;; ++attempt_) {
        if (!choose_name()) return false;
        // Its offer went meanwhile: nothing of it takes a name.
        if (!placing_kept(db_set_files_placing({placing()}).front())) return false;
        if (rename_into_place()) return true;
        // What came in the way since stays as it is; anything else is no name problem.
        if (!in_the_way(errno)) return false;
    }
}

bool winrt_file_output::placing_kept(bool taken) const { return taken || offered.empty(); }

file_placing winrt_file_output::placing() const {
    return {file_id, chat_id, offered, target_storage_path_, placed_ ? identity_text(*placed_) : std::string()};
}

const std::string& winrt_file_output::partial_path() {
    return partial_path_.get(filepath + '\n' + file_id, [this] {
        const std::string& folder = kind_folder();
        return folder.empty() ? std::string() : partial_file_in(folder, file_id);
    });
}

const std::string& winrt_file_output::storage_target() {
    return storage_target_.get(filepath, [this] { return download_target_for_file(filepath); });
}

const std::string& winrt_file_output::kind_folder() {
    return kind_folder_.get(filepath, [this] { return received_file_folder(filepath); });
}

std::optional<partial_on_disk> winrt_file_output::partial_now() {
    const std::string& partial = partial_path();
    struct stat info {};
    if (partial.empty()) return std::nullopt;
    partial_on_disk disk;
    if (::lstat(partial.c_str(), &info) == 0) {
        disk.partial_name = file_name_of_path(partial);
        disk.partial_bytes = static_cast<std::uint64_t>(info.st_size);
    } else if (errno != ENOENT) {
        return std::nullopt;
    }
    return disk;
}

bool winrt_file_output::partial_file_left() {
    // No folder for its kind: nothing of it can be anywhere.
    if (partial_path().empty()) return false;
    const std::optional<partial_on_disk> disk = partial_now();
    return !disk || disk->partial_name.has_value();
}

bool winrt_file_output::adopt_placed(const file_placing* recorded) {
    std::optional<partial_on_disk> seen = partial_now();
    if (!seen) return false;
    partial_on_disk& disk = *seen;
    std::string path;
    std::optional<storage_path_fields> placed_at;
    std::optional<placed_identity> placed;
    // The store is asked only when no partial file is left.
    if (!disk.partial_name) {
        const file_placing recorded_now =
            recorded != nullptr ? *recorded : db_get_file_placing(file_id, chat_id, offered);
        placed = identity_from_text(recorded_now.identity);
        placed_at = split_storage_path(recorded_now.storage_path);
        if (!placed || !placed_at) return false;
        path = resolve_storage_path(recorded_now.storage_path);
        if (path.empty()) return false;
        // Only the very file placed there: not one that got its inode number since, nor
        // one rewritten in place.
        const folder_handle folder = open_folder_at(parent_folder_of_path(path));
        const std::optional<placed_identity> found =
            folder ? identity_in(folder.fd(), file_name_of_path(path)) : std::nullopt;
        if (found && is_placed_file(*placed, *found)) disk.placed_bytes = found->size;
    }
    if (!placed_at || resume_point_for(disk, file_id, total_bytes).kind != resume_kind::already_placed) return false;
    close_file();
    open_path_.clear();
    target_folder_ = parent_folder_of_path(path);
    target_relative_ = placed_at->relid;
    target_name_ = file_name_of_path(path);
    // Its record looks again, and may still find its offer gone: then it goes from
    // there. Its folder is opened only then.
    placed_ = placed;
    target_dir_ = folder_handle();
    adopted_ = true;
    return true;
}

std::uint32_t winrt_file_output::write(const char* bytes, std::uint32_t length, std::string& failure) {
    if (fd_ < 0) return 0;
    // Nothing more goes to a file the disk lost a part of.
    if (std::string lost = disk_failure(); !lost.empty()) {
        failure = std::move(lost);
        return 0;
    }
    std::uint32_t written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd_, bytes + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The disk's own words (a full disk, say), not those of the connection that
            // is closed because of it.
            failure = n < 0 ? std::strerror(errno) : transfer_error::unknown_file_transfer_error;
            break;
        }
        written += static_cast<std::uint32_t>(n);
    }
    end_ += written;
    // A write-back that failed is told once, to whichever call asks first: each of these
    // calls may be that one.
    while (failure.empty() && end_ - written_out_ >= write_out_window) {
        if (!wrote_back(
                ::sync_file_range(fd_, static_cast<off_t>(written_out_), write_out_window, SYNC_FILE_RANGE_WRITE)))
            break;
        if (written_out_ - opened_at_ >= write_out_window) {
            const auto before = static_cast<off_t>(written_out_ - write_out_window);
            if (!wrote_back(::sync_file_range(
                    fd_, before, write_out_window,
                    SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER)))
                break;
            ::posix_fadvise(fd_, before, write_out_window, POSIX_FADV_DONTNEED);
        }
        written_out_ += write_out_window;
    }
    if (failure.empty()) failure = disk_failure();
    return written;
}

std::string winrt_file_output::disk_failure() const {
    const std::lock_guard<std::mutex> lock(failure_mutex_);
    return disk_failure_;
}

void winrt_file_output::disk_failed(const std::string& words) {
    {
        const std::lock_guard<std::mutex> lock(failure_mutex_);
        if (!disk_failure_.empty()) return;
        disk_failure_ = words;
    }
    // Which of its bytes the disk lost cannot be told from those it kept: none is resumed.
    // The next attempt begins a new file, so that no failure of this one's write-back
    // still under way is told to it.
    if (fd_ < 0) return;
    if (partial_dir_ && ::unlinkat(partial_dir_.fd(), partial_file_name(file_id).c_str(), 0) == 0) return;
    if (::ftruncate(fd_, 0) != 0)
        log_error("download", "the partial file of ", file_id, " could not be dropped: ", std::strerror(errno));
}

bool winrt_file_output::wrote_back(int result) {
    if (result == 0) return true;
    const int failed = errno;
    disk_failed(transfer_error::disk_write_failed + std::string(std::strerror(failed)));
    return false;
}

void winrt_file_output::take_back(const std::string& words) {
    disk_failed(words);
    remove_placed();
}

bool winrt_file_output::still_placed() {
    if (!placed_ || target_name_.empty()) return false;
    if (!target_dir_) target_dir_ = open_folder_at(target_folder_);
    if (!target_dir_) return false;
    const std::optional<placed_identity> found = identity_in(target_dir_.fd(), target_name_);
    if (!found || !is_placed_file(*placed_, *found)) return false;
    // Measured before its rename only (its record under its name failed, or a kill came
    // first): what it is under its name holds from now on, and goes with its arrival.
    if (!placed_->named) placed_ = found;
    return true;
}

void winrt_file_output::remove_placed() {
    // Whatever else stands under its name (the user's own file, say) stays.
    if (still_placed()) ::unlinkat(target_dir_.fd(), target_name_.c_str(), 0);
}

bool winrt_file_output::finish() {
    if (open_path_.empty() && !adopted_) {
        close_file();
        return true;
    }
    return complete_whole_files({this}, nullptr).front() == placing_outcome::arrived;
}

std::vector<placing_outcome> complete_whole_files(const std::vector<winrt_file_output*>& files, job_pool* flushers) {
    std::vector<bool> done(files.size(), false);
    std::vector<placing_outcome> outcomes(files.size(), placing_outcome::not_placed);
    // Whole on disk before any takes its final name: a power cut never leaves a
    // complete-looking file with bytes missing. Each file's own data only: a sync of the
    // whole file system would wait for every other writer's bytes too.
    // Every file's write-back starts before the first wait, so that the disk takes the
    // batch's bytes together rather than one file's per round trip.
    for (winrt_file_output* f : files) {
        if (!f->adopted_ && f->fd_ >= 0 && f->disk_failure().empty())
            f->wrote_back(::sync_file_range(f->fd_, 0, 0, SYNC_FILE_RANGE_WRITE));
    }
    // One slot per file, each written by its own flush only.
    struct flushed {
        bool on_disk = false;
        std::optional<placed_identity> identity;
    };
    std::vector<flushed> flushes(files.size());
    std::vector<std::function<void()>> waits;
    for (std::size_t i = 0; i < files.size(); ++i) {
        winrt_file_output* f = files[i];
        if (f->adopted_) {
            flushes[i].on_disk = true;
            continue;
        }
        if (f->fd_ < 0 || !f->disk_failure().empty()) continue;
        waits.emplace_back([f, slot = &flushes[i]] {
            // Placed only when whole: each of its bytes on disk, as many as the file has.
            if (!f->wrote_back(::fdatasync(f->fd_))) return;
            const std::optional<placed_identity> identity = identity_of_open_file(f->fd_, false);
            if (!identity) {
                f->wrote_back(-1);
                return;
            }
            if (identity->size != f->total_bytes) {
                f->disk_failed(transfer_error::wrong_size_on_disk + std::to_string(identity->size) + " bytes of " +
                               std::to_string(f->total_bytes));
                return;
            }
            slot->on_disk = true;
            slot->identity = identity;
        });
    }
    run_side_by_side(waits, flushers);
    std::vector<bool> on_disk(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        winrt_file_output& f = *files[i];
        on_disk[i] = flushes[i].on_disk;
        if (!f.adopted_) f.placed_ = flushes[i].identity;
        // Kept open until it has its name, so that no other file takes its inode number
        // before it is measured there.
        if (!on_disk[i]) f.close_file();
    }
    // Each file's name and identity are recorded before it takes the name, all at once,
    // each on its own offer, so that a kill between the rename and the record of its
    // arrival loses nothing and leaves no second copy: the next start knows the file
    // under that name as its own. A file whose offer went meanwhile takes no name.
    std::vector<file_placing> placings;
    std::vector<std::size_t> placing_of;
    std::vector<bool> named(files.size(), false);
    for (std::size_t i = 0; i < files.size(); ++i) {
        winrt_file_output& f = *files[i];
        if (!on_disk[i] || f.adopted_) continue;
        try {
            if (!f.choose_name()) continue;
        } catch (const std::exception&) {
            // The store could not be asked: the file stays where it is for a later attempt.
            continue;
        }
        placings.push_back(f.placing());
        placing_of.push_back(i);
    }
    try {
        const std::vector<bool> taken = db_set_files_placing(placings);
        for (std::size_t k = 0; k < placing_of.size(); ++k)
            named[placing_of[k]] = files[placing_of[k]]->placing_kept(taken[k]);
    } catch (const std::exception&) {
        // Nothing recorded: every file stays where it is for a later attempt.
    }
    std::vector<std::string> folders;
    std::vector<file_placing> measured;
    for (std::size_t i = 0; i < files.size(); ++i) {
        winrt_file_output& f = *files[i];
        if (f.adopted_) {
            // Its folder is synced as for a file placed now: the name it took before a kill
            // may not be on disk yet.
            if (!f.target_dir_) f.target_dir_ = open_folder_at(f.target_folder_);
            done[i] = true;
        } else if (named[i]) {
            done[i] = f.rename_into_place();
            // Something came in the way since the name was chosen: the next free one.
            if (!done[i] && in_the_way(errno)) {
                ++f.attempt_;
                try {
                    done[i] = f.place();
                } catch (const std::exception&) {}
            }
            // What it is under its name for good: the rename moved its change time.
            if (done[i]) {
                if (std::optional<placed_identity> named_now = identity_of_open_file(f.fd_, true)) {
                    f.placed_ = named_now;
                    measured.push_back(f.placing());
                }
            }
        }
        f.close_file();
        if (!done[i]) continue;
        f.open_path_.clear();
        if (std::find(folders.begin(), folders.end(), f.target_folder_) == folders.end())
            folders.push_back(f.target_folder_);
    }
    // Until this is kept, the identity measured before the rename stands for it.
    try {
        db_set_files_placing(measured);
    } catch (const std::exception&) {
        // Kept in memory: it goes with the record of the arrival (made again until taken).
    }
    // The new names on disk too before any file counts as arrived, and the names of the
    // folders made for them, each in its parent.
    const auto take_back_from = [&](const std::function<bool(const winrt_file_output&)>& under) {
        const std::string words = transfer_error::disk_write_failed + std::string(std::strerror(errno));
        for (std::size_t i = 0; i < files.size(); ++i) {
            winrt_file_output& f = *files[i];
            if (!done[i] || f.adopted_ || !under(f)) continue;
            done[i] = false;
            f.take_back(words);
        }
    };
    for (const std::string& folder : folders) {
        const auto synced_by = std::find_if(files.begin(), files.end(), [&](const winrt_file_output* f) {
            return f->target_folder_ == folder && static_cast<bool>(f->target_dir_);
        });
        if (synced_by == files.end() || ::fsync((*synced_by)->target_dir_.fd()) == 0) continue;
        take_back_from([&](const winrt_file_output& f) { return f.target_folder_ == folder; });
    }
    std::vector<std::string> parents;
    for (const winrt_file_output* f : files) {
        for (const auto& made_folder : f->made_in_) {
            const std::string& parent = made_folder.first;
            if (std::find(parents.begin(), parents.end(), parent) != parents.end()) continue;
            parents.push_back(parent);
            if (::fsync(made_folder.second.fd()) == 0) continue;
            take_back_from([&](const winrt_file_output& placed) {
                return std::any_of(placed.made_in_.begin(), placed.made_in_.end(),
                                   [&](const auto& made) { return made.first == parent; });
            });
        }
    }
    // An emptied partial folder goes.
    {
        const std::unique_lock<std::mutex> lock = hold_partial_folders();
        std::vector<std::string> emptied;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (!done[i] || files[i]->adopted_) continue;
            const std::string kind = files[i]->kind_folder();
            if (std::find(emptied.begin(), emptied.end(), kind) != emptied.end()) continue;
            emptied.push_back(kind);
            remove_partial_folder_if_empty(open_folder_at(kind));
        }
    }
    // What is recorded is the file where it landed: one moved away, deleted or replaced
    // since it took its name (or since a record that failed) is not what arrived.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!done[i] || files[i]->still_placed()) continue;
        done[i] = false;
        outcomes[i] = placing_outcome::lost;
    }
    // The store before the interface: a file told arrived has arrived for good.
    std::vector<received_file_bytes> arrived;
    std::vector<std::size_t> arrived_at;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!done[i]) continue;
        const winrt_file_output& f = *files[i];
        arrived.push_back(
            {f.file_id, f.chat_id, f.bytes_transferred, f.offered, f.placed_ ? identity_text(*f.placed_) : ""});
        arrived_at.push_back(i);
    }
    std::vector<bool> taken;
    try {
        taken = db_set_files_received_complete(arrived);
    } catch (const std::exception&) {
        // Whole under their names: only their record is made again, the next time they
        // are given (or at the next start, from the placing recorded for them), once it
        // has looked that they are still there as placed.
        for (const std::size_t i : arrived_at) {
            files[i]->adopted_ = true;
            outcomes[i] = placing_outcome::unrecorded;
        }
        return outcomes;
    }
    for (std::size_t k = 0; k < arrived_at.size(); ++k) {
        const std::size_t i = arrived_at[k];
        winrt_file_output& f = *files[i];
        if (!taken[k] && !f.offered.empty()) {
            // Its offer went meanwhile (its peer's chats were erased): so does the file.
            f.remove_placed();
            outcomes[i] = placing_outcome::withdrawn;
            continue;
        }
        outcomes[i] = placing_outcome::arrived;
        // Where it landed: its backup-rule name when it took one.
        send_to_ui(Json(Json::object{{"action", "download_completed"},
                                     {"file_id", f.file_id},
                                     {"filepath",
                                      f.target_name_.empty() ? f.filepath : joined(f.target_relative_, f.target_name_)},
                                     {"chat_id", f.chat_id}})
                       .dump());
    }
    return outcomes;
}

bool winrt_file_output::discard() {
    close_file();
    if (open_path_.empty() || !partial_dir_) return true;
    const bool removed = ::unlinkat(partial_dir_.fd(), partial_file_name(file_id).c_str(), 0) == 0 || errno == ENOENT;
    open_path_.clear();
    return removed;
}

bool winrt_file_output::flush(std::string& failure) {
    if (fd_ >= 0 && disk_failure().empty()) wrote_back(::fdatasync(fd_));
    failure = disk_failure();
    return failure.empty();
}

std::string winrt_file_output::path_problem() {
    const auto target = split_storage_path(storage_target());
    const std::string root = kind_folder();
    if (!target || root.empty()) return "";
    return received_path_problem(root, joined(target->relid, target->name), total_bytes);
}

std::optional<std::uint64_t> winrt_file_output::size() const {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vandrel
