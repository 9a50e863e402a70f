// Ending uploads for good, for the request handlers: what was offered to a peer whose
// conversation the user erased goes from the store, so nothing of it is served or
// offered again, and an answer of it that runs ends at its next piece.
#pragma once

#include <string>

namespace vandrel {

void forget_uploads_to(const std::string& peer);

}  // namespace vandrel
