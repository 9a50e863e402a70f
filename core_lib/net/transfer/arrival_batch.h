// Whole received files wait here to be put under their final names together: up to 64,
// or what arrived within 200 ms of the first (or, while an earlier batch is still being
// placed, until that is done), so that many small files share one sync; a file alone
// is placed at once. Placing records each outcome: the arrivals in one transaction and
// one word to their senders; a file placed whole whose record the store refused is
// complete all the same: it is recorded again later, and is never told as an error nor
// fetched again; a file no longer there as it was placed when its arrival is to be
// recorded, at first or again (moved away, deleted, replaced by the user's own), is not
// recorded, and is fetched again from its first byte (a stopped one when the user
// resumes it); a file whose offer went meanwhile (its peer's chats erased) is neither
// placed nor told, and one placed meanwhile goes again while it is still the file placed
// there (never a file of the user's under its name); a file that cannot take its
// name stays in its partial file, in "error", and the user is shown "rename error"; one the disk failed to write
// (or that is not its size on disk) is never placed, and is fetched again from its
// first byte; each file that is not placed is told to the interface
// ("download_error" with its word); an older offer of the same
// name from the same sender that stopped part-way loses its partial file to the one
// that arrived. The batch is used by the download thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_lib/net/transfer/output_stream.h"

namespace vandrel {

class arrival_batch {
public:
    void add(std::shared_ptr<winrt_file_output> file);
    // The file ids of that sender's files that wait here.
    std::vector<std::string> held_of(const std::string& sender) const;
    // The files, taken out of the batch, when it is due: full, old enough while no
    // earlier batch is being placed, `now`, or when nothing else runs that could join
    // it; none otherwise.
    std::vector<std::shared_ptr<winrt_file_output>> take_due(bool now, bool others_running, bool placing);

private:
    // Whole files not yet placed, and since when the first waits.
    std::vector<std::shared_ptr<winrt_file_output>> whole;
    std::int64_t whole_since_ms = 0;
};

// Puts the whole files on disk under their final names and records the outcomes, the
// arrivals in one transaction and one word to their senders; the files' flushes run
// side by side on `flushers` when given. The files placed whose record failed go to
// `unrecorded` (also when a later step throws), to be given again: only their record
// is made then.
void complete_files(const std::vector<std::shared_ptr<winrt_file_output>>& files, job_pool* flushers,
                    std::vector<std::shared_ptr<winrt_file_output>>& unrecorded);

}  // namespace vandrel
