// What a run of the self test changes in the live core, and how it is put back. Before
// the run changes anything, take_snapshot() notes the settings it will change (the alias,
// the config key "test", where the directory holds this device); each check notes what
// it makes before it makes it (chats, uploads, downloads, files on disk). restore() puts
// the settings back and removes what was made, the made-up device (ids.h) with all that
// names it included, whether the run ended well, failed half-way or is being stopped; a
// user's own rows are never touched (removals go by the ids the run made, and by their
// sender).
// Every note is kept in the store (config key self_test_footprint_key) before the change
// it notes, and cleared once restore() put everything back, so that a run the process
// did not survive (a kill) is put back at the next start (restore_after_killed_run).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/store/ids.h"

namespace vandrel {

inline const std::string self_test_config_key = "test";
inline const std::string self_test_footprint_key = "self_test_footprint";

class self_test_footprint {
public:
    // Puts back what an earlier run left first (restore_after_killed_run).
    void take_snapshot();

    // An alias the run gives this device; the one from before comes back unless the
    // user chose another meanwhile.
    void note_alias(const std::string& alias);
    void note_chat(const std::string& id, const std::string& sender);
    void note_upload(const std::string& id, const std::string& sender);
    void note_download(const std::string& id, const std::string& sender);
    // A loop-back transfer (upload and download of one id); until it is noted as
    // settled, restore() stops it and lets its files settle before it removes them.
    void note_loopback(const std::string& id, const std::string& file_name);
    void note_loopback_settled(const std::string& id);
    // A file the run wrote, by its path on disk.
    void note_file(const std::string& path);

    // Puts everything back; a second call does nothing. Throws when the store fails;
    // what could be put back before that is back, and the footprint stays kept in the
    // store for the next start.
    void restore();

    // The footprint a run kept in the store and never restored; nullopt when none. Its
    // transfers count as settled: none runs in a process that started since.
    static std::optional<self_test_footprint> left_in_store();

private:
    void stop_unsettled_transfers();
    // Writes the footprint to the store; throws when the store fails.
    void keep() const;

    bool restored_ = false;
    std::string alias_;
    std::set<std::string> aliases_written_;
    std::string config_value_;
    std::string own_address_;
    std::vector<std::pair<std::string, std::string>> chats_;
    std::vector<std::pair<std::string, std::string>> uploads_;
    std::vector<std::pair<std::string, std::string>> downloads_;
    std::vector<std::pair<std::string, std::string>> loopbacks_;  // id, file name
    std::set<std::string> settled_;
    std::vector<std::string> files_;
};

// At start-up, before the services run, and before each run: what a run the process did
// not survive left is put back from the footprint it kept, and the made-up device goes
// with all that names it (also from a store that kept no footprint). Throws when the
// store fails.
void restore_after_killed_run();

}  // namespace vandrel
