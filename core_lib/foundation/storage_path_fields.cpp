#include "core_lib/foundation/storage_path_fields.h"

#include <vector>

#include "core_lib/foundation/text_utils.h"

namespace vandrel {

namespace {

constexpr char escape_mark = '%';

bool needs_escape(const std::string& field) {
    for (std::size_t i = 0; i < field.size();) {
        const std::size_t length = utf8_char_at(field, i);
        if (length == 0 || field[i] == '|') return true;
        i += length;
    }
    return false;
}

std::string escaped(const std::string& field) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size();) {
        const std::size_t length = utf8_char_at(field, i);
        if (length == 0 || field[i] == '|' || field[i] == escape_mark) {
            const auto byte = static_cast<unsigned char>(field[i]);
            out += escape_mark;
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
            ++i;
            continue;
        }
        out.append(field, i, length);
        i += length;
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != escape_mark) {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const int high = hex_value(field[i + 1]);
        const int low = hex_value(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

std::optional<storage_path_fields> split_storage_path(const std::string& text) {
    std::vector<std::string> fields = split(text, "|");
    if (fields.size() != 3) return std::nullopt;
    if (fields[0].empty() || fields[0].front() != escape_mark)
        return storage_path_fields{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
    auto relid = unescaped(fields[1]);
    auto name = unescaped(fields[2]);
    if (!relid || !name) return std::nullopt;
    return storage_path_fields{fields[0].substr(1), std::move(*relid), std::move(*name)};
}

std::string join_storage_path(const storage_path_fields& fields) {
    // A token that begins with the mark would read as the escaped form's mark: such a
    // path (no granted folder has one) is written escaped, so that it reads back the same.
    const bool plain = !starts_with(fields.token, std::string(1, escape_mark)) && !needs_escape(fields.relid) &&
                       !needs_escape(fields.name);
    if (plain) return fields.token + "|" + fields.relid + "|" + fields.name;
    return escape_mark + fields.token + "|" + escaped(fields.relid) + "|" + escaped(fields.name);
}

std::string file_name_of_storage_path(const std::string& path) {
    if (auto fields = split_storage_path(path)) return repair_utf8(fields->name);
    return repair_utf8(file_name_of_path(path));
}

}  // namespace vandrel
