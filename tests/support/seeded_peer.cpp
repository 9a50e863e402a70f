#include "tests/support/seeded_peer.h"

#include <cstdint>
#include <filesystem>

#include <SQLiteCpp/Statement.h>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/store/schema.h"

namespace vandrel::testing {

namespace {
// Longer than the core's own wait: a loaded test machine holds the core's writes longer.
constexpr int test_db_busy_timeout_ms = 20000;
}  // namespace

std::unique_ptr<SQLite::Database> open_app_db(const std::string& data_folder) {
    std::filesystem::create_directories(data_folder);
    std::filesystem::permissions(data_folder, std::filesystem::perms::owner_all);
    auto db = std::make_unique<SQLite::Database>(data_folder + "app.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                                 test_db_busy_timeout_ms);
    create_tables(*db);
    add_columns(*db);
    add_indexes(*db);
    return db;
}

void seed_peer(const std::string& data_folder, const std::string& id, const std::string& alias,
               const std::string& address) {
    const auto db = open_app_db(data_folder);
    SQLite::Statement insert(*db,
                             "insert into devices (id, alias, sysinfo, last_ip, date_updated) values (?, ?, ?, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, alias);
    insert.bind(3, "linux/test");
    insert.bind(4, address);
    insert.bind(5, static_cast<std::int64_t>(now_ms()));
    insert.exec();
}

}  // namespace vandrel::testing
