// Ids that name stored chats, transfers and files: letters, digits, '-', '_' and '.',
// never empty, so an id from a peer can be neither a path nor an injection. One such id
// is the self test's own: the device it makes up, which no peer may go by and no chat
// of the user's may go to, so nothing of a run reaches a peer or is claimed by one.
#pragma once

#include <string>

namespace vandrel {

inline const std::string self_test_device_id = "fake_device";

bool is_safe_id(const std::string& id);
bool is_self_test_device(const std::string& id);

}  // namespace vandrel
