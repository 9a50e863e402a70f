// How the sends that make their own "/create_upload" requests (the pickers and
// "/upload_pending_files") hand on their files and tell what did not go. A request
// offers files to one receiver under one upload id. When it is refused because a file
// went away meanwhile ("file_not_found"), the files gone are left out and told, and the
// rest is offered again; any other refusal is told with the code "/create_upload" gave.
// Both are told as {"action": "upload_refused", "error_code": CODE, "files": [NAME, ...],
// "receiver": PEER, "upload_id": ID, "via": VIA}.
#pragma once

#include <functional>
#include <string>

#include "core_lib/foundation/json.h"

namespace vandrel {

// Which send made the request ("via" of the event).
inline const std::string via_files_pick = "pick";
inline const std::string via_folder_pick = "folder_pick";
inline const std::string via_pending_files = "pending_files";

struct upload_offer {
    std::string upload_id;
    std::string receiver;
    Json::array files;  // "/create_upload" entries: "filename", "filesize", "fileurl", "isDirectory"
    std::string via;
};

// Hands one serialised "/create_upload" body on and gives the reply text.
using upload_request_sender = std::function<std::string(const std::string& body)>;

// Whether a storage path made for a picked file can be offered: it names the file ("" for
// none) and a peer takes it as a "fileurl" (limits::file_url_bytes).
bool is_sendable_storage_path(const std::string& storage_path);

// The interface's own "/create_upload" (handle_api_request with the origin "from_ui").
std::string send_create_upload(const std::string& body);

// The "/create_upload" body of the offer, sent by this device.
std::string upload_request_body(const upload_offer& offer);

struct offer_outcome {
    // "" when the files still there were offered (none may have been); else the code of
    // the refusal, already told.
    std::string refusal;
    // The files of the last request: offered, or refused with `refusal`.
    Json::array files;
};

offer_outcome offer_upload(upload_offer offer, const upload_request_sender& send);

// Tells "upload_refused" for these files of the offer; nothing for no files.
void tell_upload_refused(const std::string& code, const upload_offer& offer, const Json::array& files);
// The same for files named by their names alone.
void tell_upload_refused(const std::string& code, const upload_offer& offer, const std::vector<std::string>& names);

}  // namespace vandrel
