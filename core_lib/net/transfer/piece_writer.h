// The one worker that writes the pieces of received files to disk in the order given,
// while the download thread reads the next ones; and which file ids still have pieces
// there, waiting or being written, so that no second attempt at a file starts to write
// beside them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core_lib/foundation/job_pool.h"

namespace vandrel {

class piece_writer {
public:
    piece_writer();

    // Runs `write` (a piece of the file of that id) on the worker, or here when the
    // worker takes no more (the core stops); the file id is held until it ran.
    void write(const std::string& file_id, std::function<void()> write);
    // Whether pieces of that file id are still there.
    bool holds(const std::string& file_id) const;
    // The file ids with pieces still there.
    std::vector<std::string> held() const;
    // Writes what it was given, then takes no more.
    void stop() { pool_.stop(); }

private:
    void let_go(const std::string& file_id);

    mutable std::mutex mutex_;
    std::map<std::string, unsigned> waiting_;  // pieces there, by file id
    job_pool pool_;
};

}  // namespace vandrel
