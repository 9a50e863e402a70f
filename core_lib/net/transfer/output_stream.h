// The writer of a file this device receives and, in the same object, the record of the
// running download. mesk_output is the abstract writer; winrt_file_output writes into
// the folder the platform chooses for the file's kind (pictures, music, videos,
// others): while the file arrives, into the partial folder there under a name made
// from its file id only (so no received name can be it, and only this file id ever goes
// on with what it holds), appending to what an earlier attempt left; once it is whole
// and on disk, into its relative folders under its safe name, or under the first free
// backup name when a file (a link too) is in the way or another completed download
// points there. Below the kind's folder no path is followed through a symbolic link
// (received_paths.h). Every write-back and flush result counts: the first the disk
// fails ends the file (a disk reports such a failure once, to the first call that
// asks), what its partial file held is dropped, and it is never placed; a file is placed
// only when it holds exactly its size. No operation throws: failures are false (or a
// short count) with `error` set where the words are the writer's own.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/storage_path_fields.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/net/transfer/placed_identity.h"
#include "core_lib/net/transfer/received_paths.h"
#include "core_lib/store/received_files.h"

namespace vandrel {

class job_pool;

class mesk_output {
public:
    virtual ~mesk_output() = default;
    // Opens (or makes) the partial file of `file_id`, for appending.
    virtual bool create() = 0;
    // The count written. Words in `failure` end the file: a short count leaves the
    // platform's words there (a full disk: "No space left on device"); a disk that failed
    // to write back what it took leaves transfer_error::disk_write_failed with its words,
    // and every later write fails the same way. Touches nothing of the record but its
    // file, so it may run on a writer thread while the record's own thread goes on with
    // the rest.
    virtual std::uint32_t write(const char* bytes, std::uint32_t length, std::string& failure) = 0;
    // Puts the whole file on disk, moves it to a free final name, records its arrival
    // there in the store and then tells the interface "download_completed" with the
    // relative path where it landed; true and nothing else when nothing was opened.
    virtual bool finish() = 0;
    // Deletes the file that was opened.
    virtual bool discard() = 0;
    // Puts what was written on disk; false, with the disk's words in `failure`, when it
    // failed to (now, or in a write-back before).
    virtual bool flush(std::string& failure) = 0;

    // The running download's record.
    std::string peer_address;
    std::string file_id;
    std::string filepath;  // the relative name as stored (made safe when it was offered)
    bool done = false;
    std::string device;
    std::string error;
    std::string chat_id;
    // The offer of the file it is fetched for (its row's date_created): an offer made
    // again under the same ids after the row went is another.
    std::string offered;
    std::uint64_t bytes_transferred = 0;
    std::uint64_t total_bytes = 0;
    std::int64_t last_progress_ms = 0;
    std::int64_t last_flush_ms = 0;
    std::int64_t last_data_ms = 0;
    Json other_files;
    // The ending may pass: the sender answered "later" or the connection broke.
    bool may_retry = false;
};

// The first word a download ends with is the one it keeps.
inline void set_error_once(mesk_output& download, const std::string& word) {
    if (download.error.empty()) download.error = word;
}

// How placing a whole file ended: under its name and recorded; under its name but not
// recorded (the store failed: recorded again later, never fetched again); taken back
// from its name because its offer went meanwhile; placed, but found moved away, deleted
// or replaced when its arrival was to be recorded, at first or again (never recorded:
// fetched again); or not placed.
enum class placing_outcome { arrived, unrecorded, withdrawn, lost, not_placed };

class winrt_file_output : public mesk_output {
public:
    winrt_file_output() = default;
    ~winrt_file_output() override;
    winrt_file_output(const winrt_file_output&) = delete;
    winrt_file_output& operator=(const winrt_file_output&) = delete;

    bool create() override;
    // Starts writing out what came a few MiB before, and waits for what came before
    // that, so that the file's pages go to disk while it arrives and the flush before
    // its rename has little left to do.
    std::uint32_t write(const char* bytes, std::uint32_t length, std::string& failure) override;
    bool finish() override;
    bool discard() override;
    bool flush(std::string& failure) override;

    // The words of the first write-back, flush or folder sync of this file that the disk
    // failed; "" while none did. What the partial file held was dropped then (the disk
    // lost some of it, and which part cannot be told): the file is fetched again from
    // its first byte.
    std::string disk_failure() const;

    // Bytes the opened file holds (where a resumed transfer goes on); none when nothing
    // is open or the size cannot be read.
    std::optional<std::uint64_t> size() const;
    // "" when the file's path fits its file system (received_path_problem), else why not.
    std::string path_problem();
    // True when no partial file is left and this file id already stands whole under the
    // name recorded for it (a core killed after the rename and before the store recorded
    // the arrival), the very file placed there (placed_identity.h): it is then finished
    // without a byte fetched. False for any other file under that name (the user's own,
    // one that got its inode number, the file rewritten in place, one changed later than
    // its rename could have when its placing was measured before the rename only) and
    // when the record proves nothing. `recorded` is what the store recorded of its
    // placing (for this offer), when read already.
    bool adopt_placed(const file_placing* recorded = nullptr);
    // Whether a partial file of its id is there (or whether it is cannot be told).
    bool partial_file_left();
    // partial_file_path (partial_files.h) of this file, looked up once for its name and id.
    const std::string& partial_path();
    // received_file_folder of its name, looked up once for it: each look reads the
    // settings and resolves the folder on disk.
    const std::string& kind_folder();
    // download_target_for_file of its name ("token|folders|name"), looked up once for it.
    const std::string& storage_target();

private:
    friend std::vector<placing_outcome> complete_whole_files(const std::vector<winrt_file_output*>& files,
                                                             job_pool* flushers);

    void close_file();
    // What its partial file holds now; none when it has no partial path or the look failed.
    std::optional<partial_on_disk> partial_now();
    // Opens the file's relative folders below the kind's folder (made when missing,
    // never through a link) into target_dir_.
    bool open_target_folder(const storage_path_fields& target);
    // Finds the first name from attempt_ on that is free on disk and in the store; its
    // folder and storage path are kept for the rename.
    bool choose_name();
    // Moves the partial file to the chosen name unless something stands there (false,
    // errno EEXIST).
    bool rename_into_place() const;
    // Records and renames to the first free name, one name after another; false when
    // none was free.
    bool place();
    file_placing placing() const;
    // Whether its placing stands, as the store `taken` it: a file fetched for an offer
    // that went takes no name; one fetched for no offer in particular (offered "") does.
    bool placing_kept(bool taken) const;
    // Keeps the first failure's words and drops what the partial file holds.
    void disk_failed(const std::string& words);
    // True when `result` (of a write-back, a flush or a sync) is 0; otherwise the disk
    // failed, with errno's words.
    bool wrote_back(int result);
    // The whole file took its name, which its folder's sync then failed to put on disk:
    // it goes from there again (while it is still the file placed there).
    void take_back(const std::string& words);
    // Whether the file under its name is still the very file placed there.
    bool still_placed();
    // Removes the file placed under its name while it is still the one placed there.
    void remove_placed();

    std::string open_path_;  // the file being written, "" before create
    // A value looked up once for its key (the file's name, say), again when the key
    // changes.
    struct looked_up {
        std::string value, key;
        bool known = false;
        template <typename Look>
        const std::string& get(const std::string& for_key, Look look) {
            if (!known || key != for_key) {
                value = look();
                key = for_key;
                known = true;
            }
            return value;
        }
    };
    looked_up partial_path_, kind_folder_, storage_target_;
    folder_handle partial_dir_;  // the partial folder it is written in
    // What the whole file is, once synced: measured before its rename, then under its name.
    std::optional<placed_identity> placed_;
    unsigned attempt_ = 0;  // of the names tried, the plain one first
    folder_handle target_dir_;
    std::string target_folder_;    // target_dir_'s path, ending in "/"
    std::string target_relative_;  // its relative folders below the kind's folder
    std::string target_name_;
    std::string target_storage_path_;
    // The folders that folders were made in on the way to target_dir_ (paths ending in
    // "/"): each is synced too before the file counts as arrived.
    std::vector<std::pair<std::string, folder_handle>> made_in_;
    bool adopted_ = false;
    int fd_ = -1;
    // Of the open file: where its size stood at the open, its size now, and up to where
    // its write-out was started.
    std::uint64_t opened_at_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t written_out_ = 0;
    // Set by whichever thread writes or flushes the file.
    mutable std::mutex failure_mutex_;
    std::string disk_failure_;
};

// finish() for several whole files at once: the data of each goes to disk, then the
// names are recorded (each on its file's own offer: one whose offer went takes none),
// each file takes its name and what it is there is recorded, each folder that got one
// (and each that a folder was made in on the way) is synced once, the arrivals are
// recorded in one transaction, and only then is each told "download_completed". A file
// whose offer went meanwhile is taken back from its name while it is still the file
// placed there. What a file is under its name goes with the record of its arrival too
// (its own record may have failed). A file placed but not recorded is finished with no
// more than its record when given again. Each is recorded only while it is still there
// as placed (lost otherwise). The files' flushes run side by side on `flushers` when
// given (the disk then takes several with one flush of its cache), one after another
// otherwise. How each ended.
std::vector<placing_outcome> complete_whole_files(const std::vector<winrt_file_output*>& files,
                                                  job_pool* flushers = nullptr);

// The folder on disk that receives a file of that name (ends in "/"), or "" when the
// platform has none for its kind; its relative folders are not part of it.
std::string received_file_folder(const std::string& name);

}  // namespace vandrel
