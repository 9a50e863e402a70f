// A chat kept with what it offers, in one transaction: the chat's row, an upload's files
// to send or a download's files to receive, and for a chat from another device its mark
// as delivered. So a chat the store fails on keeps nothing, and one it keeps is whole. A
// chat or offer stored before under its id changes nothing stored: only files new to it
// are added (the pickers' later pages), and an upload that gained files is offered again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/store/devices.h"

namespace vandrel {

struct chat_record {
    std::string account;
    std::string id;
    std::string sender;
    std::string receiver;
    std::string type;
    std::string data;         // as stored: a text's words, else the chat's id
    std::vector<Json> files;  // an upload's or a download's entries
    // This device's chat: the key its receiver's row held when the request was checked
    // (nullopt: none asked).
    std::optional<std::string> receiver_key;
    // A peer's chat: the key its connection showed (nullopt: none asked).
    std::optional<std::string> sender_key;
};

// Why nothing was kept.
enum class chat_refusal {
    none,
    id_taken,          // an unsafe id, or ids another sender holds
    unknown_receiver,  // the receiver's row went, or holds another key, since the check
    sender_gone,       // the sender's row went, or holds another key, since the check
    strangers_full     // a stranger that alone keeps limits::strangers_kept_bytes, or an
                       // offer past the files strangers may have still to come
};

struct kept_chat {
    chat_refusal refused = chat_refusal::none;
    bool chat_added = false;        // the chat's row is new
    std::vector<Json> files_added;  // the entries no row held before
    // Strangers that gave their rows, with all they left, for a stranger's chat past
    // what strangers keep (devices.h, keep_strangers_under_ceiling): the directory's part
    // is the caller's.
    given_rows given;
};

// Throws, with nothing kept, when the store fails. Reads the own id first, so it must
// not be called while holding db_lock. A chat from a stranger adds to what strangers
// keep, in the same transaction as the rows of those met longest ago go while they keep
// more than limits::strangers_kept_bytes; an offer from a stranger whose new files would
// pass the files strangers may have still to come (strangers_files_fit) keeps nothing.
kept_chat db_store_chat(const chat_record& chat);

}  // namespace vandrel
