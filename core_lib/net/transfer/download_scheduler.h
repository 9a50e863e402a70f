// Which queued files to receive run, on the download thread: those of up to
// limits::download_slots senders at once, where the stranger senders (known_peers.h) at
// one address group (peer_address.h) count as one, so that ids made up at one address
// hold no more than one slot, and each known peer is one of its own; one file at a time
// in each slot, but for small files, a few of which run at once in their group's slot;
// known peers first, then strangers, each in turn, only senders in the peer directory.
// A file starts from what its partial file holds (partial_files.h). Room on the disk is
// checked when a file is about to start, against what the running files still have to
// write (disk_room.h): a file refused for it ends in "error" with the words for it and
// is fetched by itself once it fits. A running file ends on its connection's word, after
// too long without data ("timed out"), or when the user stops its download (a stop
// taken once a resume queued it again ends nothing; the stop stored its status, and its
// end is told only while the store still holds it stopped). A file yields its slot (it
// stops, keeps its partial file and its place in the queue, "queued", and goes on later
// behind the senders that never yielded) to a sender that waits for one, or to a file
// refused for room that would fit without it: a stranger's
// file to a known peer at once, any file that delivers less than the least rate over a
// whole window (or none) to a known peer or, a stranger's, to a stranger, and a
// stranger's file after its turn (download_stranger_turn) to another stranger; never a
// known peer's to a stranger. While nobody waits it keeps its slot. An ended file is
// settled once none of its pieces waits for the disk any more (no new attempt at a file
// starts while an earlier one's pieces wait: one partial file never has two writers):
// a whole one joins the arrival batch; one whose ending may pass (its sender answered
// "later", its connection broke) stays queued and is tried again from its partial file
// after a pause that doubles with each try, a bounded number of times (a broken
// connection is told to the interface each time, a "later" only once the tries are
// spent); any other, and one the disk failed to write (then fetched again from its
// first byte), is recorded in "error" with its word told to the interface. The next
// file starts in its place. A pass that fails closes every connection it held. Batches
// are placed by a thread of their own while the next files are fetched; their files
// count as held (not fetched again) until placed. While a small file runs, the sender's
// next queued file is readied and asked for on the same connection, so that its answer
// follows at once; it runs in the same slot when the one before it ended whole, and is
// otherwise left queued for a later look.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "core_lib/foundation/job_pool.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/transfer/arrival_batch.h"
#include "core_lib/net/transfer/download_connection.h"
#include "core_lib/net/transfer/output_stream.h"
#include "core_lib/net/transfer/piece_writer.h"
#include "core_lib/net/transfer/stalled_strangers.h"
#include "core_lib/store/progress.h"

namespace vandrel {

// What the downloader needs of the running core.
struct downloader_context {
    // No data for this long ends a file; its start counts as data. It is also the window
    // over which a file's rate is measured.
    std::chrono::milliseconds no_data_timeout{30000};
    // Less than this many bytes a second over a window makes a file yield its slot to a
    // sender that waits.
    std::uint64_t min_rate_bytes_per_s = 4096;
    // A stranger's file that has held its slot this long yields it to a stranger that waits.
    std::chrono::milliseconds stranger_turn{30000};
    // The port of peers' servers.
    std::function<std::uint16_t()> peer_port;
    // The download ids the user stopped since the last call, taken.
    std::function<std::vector<std::string>()> take_stops;
    std::function<bool()> stopping;
    tls_session_cache* sessions = nullptr;
    // The first pause before a file is tried again, and the tries again before it ends.
    std::chrono::milliseconds retry_pause{1000};
    unsigned retries = 5;
};

// A file that is tried again once its pause is over.
struct pending_retry {
    unsigned tries = 0;  // since the file was last queued
    std::int64_t due_ms = 0;
    bool looked_for = false;  // the queue was read for it once it was due
    std::string download_id;
    std::string sender;
};

// One file being fetched and its connection.
struct running_file {
    std::shared_ptr<winrt_file_output> record = std::make_shared<winrt_file_output>();
    held_connection connection;
    std::string sender;
    std::string group;  // the slot the sender's files take (slot_group_of)
    std::int64_t started_ms = 0;
    // The start of the file ended it and told what there was to tell.
    bool settled_at_start = false;
    // It gave its slot to a sender that waits: it goes on later from where it is.
    bool yielded = false;
    // Its end (a time-out) was stored when it came: its outcome does not store it again
    // over what the user did since.
    bool end_stored = false;
    // The user's stop ended it: the store holds it stopped (or queued again since), and
    // its outcome stores no status.
    bool stopped = false;
    // The bytes held when the current rate window began, and when.
    std::uint64_t window_bytes = 0;
    std::int64_t window_start_ms = 0;
    // The bytes the store held for the file when it started.
    std::uint64_t stored_bytes = 0;
    // The sender's next file, readied, its request behind this one's on the connection;
    // and the bytes the store held for it. Whether the sender's queue was looked at for
    // one while this file runs.
    std::shared_ptr<winrt_file_output> follow_up;
    std::uint64_t follow_up_stored_bytes = 0;
    bool looked_for_follow_up = false;

    void end_connection() { connection.close(); }
};

// A file refused for room: what it still needs, and where.
struct room_wait {
    std::string file_id;
    std::string download_id;
    std::string sender;
    std::string partial_path;
    std::uint64_t needed = 0;
};

// The download thread's state: the running files, all on one io_context.
struct downloader {
    explicit downloader(downloader_context given);

    downloader_context context;
    download_connection_calls connection_calls;
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work = boost::asio::make_work_guard(io);
    // Writes the pieces of large files while their next pieces arrive; made after the
    // io_context it reports to, so that it is gone (its pieces written) before it.
    piece_writer writer;
    // The flushes of a batch's files, side by side.
    job_pool flushers{4, 256, "mesk-flush"};
    // Places batches of whole files, one after another; made last, so that it is gone
    // (what it was given placed) before anything it uses.
    job_pool placer{1, 64, "mesk-place"};
    // The senders and ids of the files given to the placer and not yet placed, guarded
    // by placing_mutex; and whether a batch was placed since the totals were read.
    std::mutex placing_mutex;
    std::vector<std::pair<std::string, std::string>> placing;
    std::atomic<bool> placed{false};
    // Files placed whole whose record the store refused, still in `placing`, and when
    // they are given to the placer again; guarded by placing_mutex.
    std::vector<std::shared_ptr<winrt_file_output>> unrecorded;
    std::int64_t record_again_ms = 0;
    std::vector<running_file> running;
    // The address group whose file started last: the next look begins after it; and in
    // each group, the sender that started last.
    std::string last_group;
    std::map<std::string, std::string> last_in_group;
    // When each group last yielded a slot: such groups come after the others, the one
    // that yielded longest ago first.
    std::map<std::string, std::int64_t> yielded_at;
    // Files refused for room, oldest first, each fetched by itself once it fits.
    std::vector<room_wait> room_waits;
    // During a pass: the groups that yielded (they start nothing more in it), and the
    // waiting groups a yield was made for.
    std::set<std::string> yielded_now;
    std::set<std::string> served_waits;
    // The groups with none running that had a file to start, known peers' and
    // strangers', with their senders, as last looked at: the store is asked again a
    // second later at most, and once more for a group before a file yields to it.
    struct waiting_look {
        std::int64_t at_ms = -1;
        std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    };
    waiting_look known_waiting;
    waiting_look strangers_waiting;
    arrival_batch batch;
    // By sender: the connection whose answer just ended whole, for the sender's next
    // file in the same pass; closed when the pass has none.
    std::map<std::string, held_connection> kept;
    // By download: its totals, read once and grown by each of its files that ends, so a
    // download of many files is not summed again for each; read again once a batch is
    // placed or the queue changed.
    std::map<std::string, transfer_totals> totals;
    // By file id: files tried again once their pause is over.
    std::map<std::string, pending_retry> retries;

    void end_connections() {
        for (running_file& f : running) f.end_connection();
        end_kept();
    }
    void end_kept() { kept.clear(); }
    // Whether a group with none running may start: fewer groups run than there are slots.
    bool has_free_slot() const;
    bool group_running(const std::string& group) const;
    // Whether the group, with files running, may add a small one beside them: all it runs
    // (and what follows them) is small, and fewer than a few.
    bool may_add_small_file(const std::string& group) const;

    // Where and how a readied file is fetched.
    struct fetch_plan {
        boost::asio::ip::tcp::endpoint to;
        std::string key;
        bool own = false;
        std::string body;
    };
    // Readies the record of a queued file: its fields from the store and its partial
    // file opened where the file goes on. A file that is not to be fetched (whole
    // already, or failing) is settled here, its outcome told, and none comes back;
    // `quiet` (a file to follow another) tells and changes nothing for such a file.
    // `beside` is the running file it would run beside or in the place of, if any.
    // `queued` is the file's row as db_get_next_queued_file_to_start reads it.
    std::optional<fetch_plan> ready_file(winrt_file_output& d, std::uint64_t& stored_bytes, bool& settled,
                                         const Json& queued, bool quiet, const running_file* beside);
    void start_file_download(running_file& f, const Json& queued);
    // A new running file of the sender, in its group, started; `queued` as for
    // start_file_download.
    void start_file(const std::string& sender, const std::string& group, const Json& queued);
    // Readies the sender's next queued file to follow each small running file on its
    // connection.
    void ready_follow_ups();
    // Ends a running file whose download the user stopped (and that the store still
    // holds stopped), or that has had no data for too long, also while no piece arrives;
    // makes one yield when another waits for what it holds (gives_way).
    void check_running(running_file& f, const std::vector<std::string>& stops);
    // Whether f yields now: a sender that may take its slot (`slow`: f delivered less
    // than the least rate over its last window, or nothing for a window) waits for one,
    // or a file of such a sender refused for room would fit without f; each waiter is
    // counted for one yield a pass.
    bool gives_way(const running_file& f, bool slow);
    // The groups with none running that had a file to start, known peers' or strangers'.
    const std::vector<std::pair<std::string, std::vector<std::string>>>& waiting_groups(bool known);
    // Whether one of the senders has a file to start now.
    bool has_file_to_start(const std::vector<std::string>& senders);
    // The sender's queued files not to take now: those waiting in the batch or being
    // placed, those waiting for the pause before they are tried again, and those whose
    // pieces still wait for the disk.
    std::vector<std::string> not_to_take(const std::string& sender);
    // Records the outcome of a file that ended; a whole one joins the batch. True when
    // its follow-up runs on in its place.
    bool settle(running_file& f);
    // What became of a file that ended: told, and a whole one in the batch, any other in
    // "error".
    void record_outcome(running_file& f, bool arrived);
    // Gives the batch to the placer when it is full, old enough, `now` or nothing else
    // runs, with the files whose record is due to be made again.
    void place_batch(bool now);
    // When files placed but not recorded are due to be given again; none when none waits.
    std::optional<std::int64_t> next_record_ms();
    // Files that stand whole where their placing was recorded but never arrived in the
    // store (a record refused or a kill before it), each the very file placed there
    // (placed_identity.h): given to the placer for their record, whatever their status.
    // Every other row with a placing has it cleared and goes on from its partial file or
    // its first byte: each row is looked at once, however many there are. Run once, as
    // the thread starts.
    void adopt_placed_files();
    // The sender's files not to take now (not_to_take), and its running files and the
    // files that follow them: none of them is started again.
    std::vector<std::string> busy_of(const std::string& sender);
    // Starts the files refused for room that fit now, then the next file of each group
    // with none running while there is a free slot, and small files beside a group's
    // small ones.
    void start_next_files();
    void start_room_waits();
    // Remembers a file refused for room (a bounded list: the oldest is forgotten, and
    // fetched again when asked).
    void wait_for_room(room_wait wait);
    // Ends what is over and starts what may start; `look_at_queue` looks for queued
    // files even when none ended.
    void pass(bool look_at_queue);
    // Bytes the running files other than `beside` (if given) still have to write.
    std::uint64_t still_to_write(const running_file* beside) const;
    // Keeps a file whose ending may pass queued, to be tried again after its pause;
    // false once its tries are spent.
    bool try_again_later(running_file& f);
    // When the next file waiting to be tried again is due; none when none waits.
    std::optional<std::int64_t> next_retry_ms() const;
    // Whether a file became due to be tried again since the last call.
    bool take_due_retries();

    // Strangers with files queued or failed, as last looked at (stalled_strangers.h), and
    // when they are looked at next; a look asked for before it was due is made then.
    stranger_stalls stalls;
    std::int64_t stall_look_ms = 0;
    bool stall_look_skipped = false;
    // Once the look is due: the files of strangers that made no progress for
    // limits::stranger_files_wait go from the store, their fetches end and each is told to
    // the interface as a "download_error" ("timed out").
    void give_up_stalled_strangers();
    // When the next look is due; none while no stranger is looked at and none was asked for.
    std::optional<std::int64_t> next_stall_look_ms() const;
    // Whether this device, not the sender, holds its files back: one could start now but
    // no slot is free for it, or one waits for room on the disk.
    bool holds_back(const std::string& sender);
};

}  // namespace vandrel
