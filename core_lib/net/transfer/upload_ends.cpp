#include "core_lib/net/transfer/upload_ends.h"

#include <vector>

#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

void forget_uploads_to(const std::string& peer) {
    // The store first: a new request for a file finds no row once an answer running ends.
    const std::vector<std::string> uploads = db_delete_uploads_to(peer);
    for (const std::string& upload : uploads) stopped_upload_id().add(upload);
}

}  // namespace vandrel
