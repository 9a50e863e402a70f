#include "core_lib/store/progress.h"

#include <algorithm>
#include <set>

#include "core_lib/foundation/byte_counts.h"
#include "core_lib/store/db_session.h"

namespace vandrel {

namespace {

// One pass over the transfer's rows (an index holds all it reads): asked once per file,
// so a transfer of many files pays for it once per file, not twice.
Json progress(const char* sql, const std::string& transfer_id, const std::string& file_id) {
    store_session session;
    std::string bytes, count, size;
    SQLite::Statement select(session.db(), sql);
    select.bind(1, file_id);
    select.bind(2, transfer_id);
    while (select.executeStep()) {
        count = column_text(select, 0);
        size = column_text(select, 1);
        bytes = column_text(select, 2);
    }
    return Json::object{{"number_of_files", count}, {"size_of_files", size}, {"bytes_transferred", bytes}};
}

// `table` is files_to_receive or files_to_send, `transfer` its column of the transfer id.
bool total_fits(SQLite::Database& db, const std::string& table, const std::string& transfer,
                const std::vector<Json>& files, const std::string& transfer_id) {
    std::uint64_t total = 0;
    // The transfer's rows as stored, and each offered file no row holds yet: a file
    // stored before is kept as it is, whatever size it is offered with again.
    SQLite::Statement rows(db, "select filesize from " + table + " where " + transfer + " = ?");
    rows.bind(1, transfer_id);
    while (rows.executeStep()) {
        if (!add_byte_count(total, static_cast<std::uint64_t>(std::max<std::int64_t>(column_int64(rows, 0), 0))))
            return false;
    }
    SQLite::Statement stored(db, "select 1 from " + table + " where id = ?");
    std::set<std::string> counted;
    for (const Json& file : files) {
        const std::string& id = file["id"].string_value();
        stored.bind(1, id);
        const bool kept = stored.executeStep();
        stored.reset();
        if (kept || !counted.insert(id).second) continue;
        if (!add_byte_count(total, parse_byte_count(file["filesize"].string_value()).value_or(0))) return false;
    }
    return true;
}

}  // namespace

bool download_total_fits(SQLite::Database& db, const std::vector<Json>& files, const std::string& download_id) {
    return total_fits(db, "files_to_receive", "download_id", files, download_id);
}

bool db_download_total_fits(const std::vector<Json>& files, std::string download_id) {
    store_session session;
    return download_total_fits(session.db(), files, download_id);
}

bool db_upload_total_fits(const std::vector<Json>& files, std::string upload_id) {
    store_session session;
    return total_fits(session.db(), "files_to_send", "upload_id", files, upload_id);
}

Json db_get_download_progress(std::string download_id, std::string file_id) {
    return progress(
        "select count(id), sum(filesize), sum(case when id <> ? then bytes_transferred end) from files_to_receive "
        "where download_id = ?",
        download_id, file_id);
}

namespace {

transfer_totals totals_of(const char* sql, const std::string& transfer_id) {
    store_session session;
    transfer_totals totals;
    SQLite::Statement select(session.db(), sql);
    select.bind(1, transfer_id);
    while (select.executeStep()) {
        totals.number_of_files = column_text(select, 0);
        totals.size_of_files = column_text(select, 1);
        totals.bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(column_int64(select, 2), 0));
    }
    return totals;
}

}  // namespace

transfer_totals db_get_download_totals(std::string download_id) {
    return totals_of(
        "select count(id), sum(filesize), sum(bytes_transferred) from files_to_receive where download_id = ?",
        download_id);
}

transfer_totals db_get_upload_totals(std::string upload_id) {
    return totals_of("select count(id), sum(filesize), sum(bytes_transferred) from files_to_send where upload_id = ?",
                     upload_id);
}

Json progress_of_others(const transfer_totals& totals, std::uint64_t own) {
    // A sum over no other file is "", as SQLite writes it.
    const bool others =
        !totals.number_of_files.empty() && totals.number_of_files != "0" && totals.number_of_files != "1";
    return Json::object{{"number_of_files", totals.number_of_files},
                        {"size_of_files", totals.size_of_files},
                        {"bytes_transferred", others ? decimal(totals.bytes - std::min(own, totals.bytes)) : ""}};
}

Json db_get_upload_progress(std::string upload_id, std::string file_id) {
    return progress(
        "select count(id), sum(filesize), sum(case when id <> ? then bytes_transferred end) from files_to_send "
        "where upload_id = ?",
        upload_id, file_id);
}

}  // namespace vandrel
