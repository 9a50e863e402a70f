// What a peer's rows make this device keep, in bytes (limits::strangers_kept_bytes): the
// devices row of the sender counts, in kept_bytes, the cost of every chat and every file
// to receive that names it as sender. A row's cost is defined once, in SQL: a chat costs
// limits::kept_row_bytes, its text's bytes (whatever they hold, NUL bytes included) and
// twice its ids' bytes (the row and an index keep each); a file to receive costs
// limits::kept_offered_file_bytes and twice the bytes of its name and its address. The
// store's triggers keep the count equal to that sum on every change of those tables
// (insert, delete, update, a device row made anew), whatever operation makes it.
#pragma once

#include <string>

#include <SQLiteCpp/Database.h>

namespace vandrel {

// The one measure of every bound on what peers make this device keep, in SQL: the bytes
// the value of `expression` holds, NUL bytes and every byte of a many-byte character
// included (SQL's length() of a text counts characters and stops at the first NUL).
// In C++ the same measure is a std::string's size().
std::string sql_bytes_of(const std::string& expression);

// Makes (or makes again) the triggers that keep the counts, and those that clear a
// device's last message once nothing it sent or was sent is stored; part of the schema
// set-up.
void install_kept_bytes_triggers(SQLite::Database& db);

// Inside the caller's transaction: every device's count summed again from the tables.
void count_kept_bytes(SQLite::Database& db);

}  // namespace vandrel
