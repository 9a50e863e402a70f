// Putting received files back in the download queue and taking them out of it, for
// the request handlers. Files already complete are never queued again nor marked
// stopped; queueing a download's file clears that download's stop. Each takes effect
// whole and in one order with the others (download_order); one the store refuses
// throws and changes nothing.
#pragma once

#include <string>
#include <vector>

#include "core_lib/store/downloads.h"

namespace vandrel {

// One file of a download back to "queued", keeping the bytes already received so the
// transfer resumes; wakes the download thread.
void queue_download(const std::string& file_id, const std::string& download_id);

// Every unfinished file of the download back to "queued" from its first byte; wakes the
// download thread.
void requeue_download(const std::string& download_id);

// Every unfinished file of the download to "stopped", and the download's running file
// ended by the transfer code through stopped_download_id (unless it was queued again
// before the download thread took the stop); wakes the download thread.
// What arrived of them is kept for a later "/download_file".
void stop_download(const std::string& download_id);

// Ends the peer's downloads that have not arrived for good (its chats were erased): their
// files go from the store, and then as forget_received_files says.
void forget_unfinished_downloads(const std::string& peer);

// For files to receive whose rows went from the store: what runs of their downloads
// stops, and their partial files go; a whole one the download thread holds is settled
// as a stop settles it, never told as an error, and leaves nothing to an offer made
// again under the same ids.
void forget_received_files(const std::vector<received_file_name>& files);

}  // namespace vandrel
