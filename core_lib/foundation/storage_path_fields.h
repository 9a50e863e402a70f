// A storage path, "token|relid|name", taken apart and put together: the one reading of
// its fields for every layer. What the fields name on disk is the platform's to say
// (storage_paths.h); here they are only text.
#pragma once

#include <optional>
#include <string>

namespace vandrel {

struct storage_path_fields {
    std::string token;  // of a granted folder
    std::string relid;  // the file's folder below it, "/"-separated, "" for the folder itself
    std::string name;   // the file's own name
};

// The three fields; nothing unless the text splits at "|" into exactly three.
std::optional<storage_path_fields> split_storage_path(const std::string& text);
std::string join_storage_path(const storage_path_fields& fields);

// The name of the file a path names, as a receiver should call it: the name field of a
// storage path, and of any other text (a plain path) what follows its last "/" or "\".
std::string file_name_of_storage_path(const std::string& path);

}  // namespace vandrel
