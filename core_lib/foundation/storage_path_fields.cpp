#include "core_lib/foundation/storage_path_fields.h"

#include <vector>

#include "core_lib/foundation/text_utils.h"

namespace vandrel {

std::optional<storage_path_fields> split_storage_path(const std::string& text) {
    std::vector<std::string> fields = split(text, "|");
    if (fields.size() != 3) return std::nullopt;
    return storage_path_fields{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

std::string join_storage_path(const storage_path_fields& fields) {
    return fields.token + "|" + fields.relid + "|" + fields.name;
}

std::string file_name_of_storage_path(const std::string& path) {
    if (auto fields = split_storage_path(path)) return std::move(fields->name);
    return file_name_of_path(path);
}

}  // namespace vandrel
