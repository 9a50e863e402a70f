#include "core_lib/store/progress.h"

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

}  // namespace

Json db_get_download_progress(std::string download_id, std::string file_id) {
    return progress(
        "select count(id), sum(filesize), sum(case when id <> ? then bytes_transferred end) from files_to_receive "
        "where download_id = ?",
        download_id, file_id);
}

Json db_get_upload_progress(std::string upload_id, std::string file_id) {
    return progress(
        "select count(id), sum(filesize), sum(case when id <> ? then bytes_transferred end) from files_to_send "
        "where upload_id = ?",
        upload_id, file_id);
}

}  // namespace vandrel
