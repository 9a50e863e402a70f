// The download client: one thread of the core fetches the queued files to receive from
// their senders over HTTPS ("/download/v1"), a few at once and one at a time from each
// sender (the senders at one address group count as one), senders taken in turn. Each
// file is written through winrt_file_output into its partial file (resuming from what an
// earlier attempt at that file id left), progress goes to the interface at most every
// 2 s, and whole files move to free final names in batches (up to 64, or what arrived
// within 200 ms; a file alone at once), each told complete only once its bytes and its
// name are on disk. Only files of senders in the peer directory are fetched, only from a
// server that shows the sender's key, only the body of a 200 answer and never past the
// file's size. A file is not started when it would leave the disk too little room
// (disk_room.h), and is fetched by itself once it fits; 30 s without data ends a file
// ("timed out"), and a file slower than the minimum rate gives its slot to a sender
// that waits. When a file ends the next one starts at once; the 50 ms wait is only for
// idleness. Which files run is download_scheduler.h's, each file's requests
// download_connection.h's, and the placing of whole files arrival_batch.h's.
#pragma once

#include <memory>
#include <string>

#include "core_lib/net/transfer/output_stream.h"

namespace vandrel {

// Thread body, until the core stops.
void download_loop();

// Starts download_loop on a service thread of the running core.
void start_download_thread();

// The progress record "update_bytes_transferred" of a running download.
std::string download_progress_record(const mesk_output& download);
// The event "download_error" of a file that ended with its word in `error`.
std::string download_error_record(const mesk_output& download);
std::string download_error_record(const std::string& file_id, const std::string& chat_id, const std::string& error);

}  // namespace vandrel
