// A chat kept with what it offers, in one transaction: the chat's row, an upload's files
// to send or a download's files to receive, and for a chat from another device its mark
// as delivered. So a chat the store fails on keeps nothing, and one it keeps is whole. A
// chat or offer stored before under its id changes nothing stored: only files new to it
// are added (the pickers' later pages), and an upload that gained files is offered again.
#pragma once

#include <string>
#include <vector>

#include "core_lib/foundation/json.h"

namespace vandrel {

struct chat_record {
    std::string account;
    std::string id;
    std::string sender;
    std::string receiver;
    std::string type;
    std::string data;         // as stored: a text's words, else the chat's id
    std::vector<Json> files;  // an upload's or a download's entries
};

struct kept_chat {
    bool refused = false;           // an unsafe id, or ids another sender holds: nothing kept
    bool chat_added = false;        // the chat's row is new
    std::vector<Json> files_added;  // the entries no row held before
};

// Throws, with nothing kept, when the store fails. Reads the own id first, so it must
// not be called while holding db_lock.
kept_chat db_store_chat(const chat_record& chat);

}  // namespace vandrel
