// A storage path, "token|relid|name", taken apart and put together: the one reading of
// its fields for every layer. What the fields name on disk is the platform's to say
// (storage_paths.h); here they are only text.
//
// Fields hold the bytes of names on disk, which need not be UTF-8 and may hold "|". Such
// a path is written "%token|relid|name" with "%", "|" and every byte that begins no
// well-formed UTF-8 character of relid and name written "%XX" (upper-case hex): valid
// UTF-8, one file exactly. A token never begins with "%", so every other path reads as
// it always did.
#pragma once

#include <optional>
#include <string>

namespace vandrel {

struct storage_path_fields {
    std::string token;  // of a granted folder
    std::string relid;  // the file's folder below it, "/"-separated, "" for the folder itself
    std::string name;   // the file's own name
};

// The three fields, escapes undone; nothing unless the text splits at "|" into exactly
// three, or when an escaped path holds a "%" not followed by two hex digits.
std::optional<storage_path_fields> split_storage_path(const std::string& text);
// The plain form when relid and name are UTF-8 without "|", else the escaped form.
std::string join_storage_path(const storage_path_fields& fields);

// The name of the file a path names, as a receiver should call it, readable (bytes that
// are not UTF-8 shown as U+FFFD): the name field of a storage path, and of any other
// text (a plain path) what follows its last "/" or "\".
std::string file_name_of_storage_path(const std::string& path);

}  // namespace vandrel
