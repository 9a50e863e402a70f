// A device's store as the tests reach it, and a peer written into it before its core
// first starts, as if it had been seen just now at the address: the core knows it from
// its first request on.
#pragma once

#include <memory>
#include <string>

#include <SQLiteCpp/Database.h>

namespace vandrel::testing {

// The app.db of a data folder (ending in "/"; made when missing) with the core's schema,
// to seed a device's store before it starts or to read it while it runs; it waits for
// the core's writes rather than fail.
std::unique_ptr<SQLite::Database> open_app_db(const std::string& data_folder);

// `data_folder` is the core's data folder (ending in "/"); made when missing.
void seed_peer(const std::string& data_folder, const std::string& id, const std::string& alias,
               const std::string& address);

}  // namespace vandrel::testing
