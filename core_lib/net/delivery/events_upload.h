// The usage events leave for the cloud service ("/api/v1/events") in batches of at most
// 100, every 10 s while there are any; while there are none the upload sleeps until one
// is stored. The service confirms with "latest_date", the watermark kept under
// "events_last_sent"; events leave the store only at the take that follows the
// confirmation of the batch that carried them, so none is lost when the service fails
// between receiving and answering (they go again instead). Each batch in a row that the
// service does not confirm doubles the pause before the next offer, up to 10 minutes, so
// a device that cannot reach the service does not wake for it every 10 s.
#pragma once

#include <cstdint>
#include <string>

namespace vandrel {

// Thread body, until the core stops.
void events_upload_loop();

// What one take and its upload came to.
enum class events_pass { nothing_waiting, confirmed, not_confirmed };

// One take and, when there is something, one upload.
events_pass upload_events_once();

// The stored watermark; 0 when it is empty or not a number.
std::uint64_t events_watermark();

}  // namespace vandrel
