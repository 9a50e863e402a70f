// Totals over a transfer's files for the progress the user sees: {"number_of_files",
// "size_of_files", "bytes_transferred"} as SQLite writes the count and the sums (a sum
// over no rows is ""); the bytes leave out the file in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"

namespace SQLite {
class Database;
}

namespace vandrel {

Json db_get_download_progress(std::string download_id, std::string file_id);
Json db_get_upload_progress(std::string upload_id, std::string file_id);

// A transfer's totals over all its files, for a reader that keeps them while its files
// move one after another instead of summing again for each.
struct transfer_totals {
    std::string number_of_files, size_of_files;
    std::uint64_t bytes = 0;
};
transfer_totals db_get_download_totals(std::string download_id);
transfer_totals db_get_upload_totals(std::string upload_id);
// What db_get_download_progress says of a file that holds `own` of the totals' bytes.
Json progress_of_others(const transfer_totals& totals, std::uint64_t own);

// Whether the transfer's sizes, with those of `files` ({"id", "filesize"}) that no row
// holds yet, still add up to a byte count the store keeps, so that no sum of them
// overflows (a size that is no byte count counts 0; a file stored before is kept as it
// is). An offer arrives in several requests under one id, each within the limit on its
// own.
bool db_download_total_fits(const std::vector<Json>& files, std::string download_id);
bool db_upload_total_fits(const std::vector<Json>& files, std::string upload_id);
// db_download_total_fits on an open connection, for a check inside a transaction.
bool download_total_fits(SQLite::Database& db, const std::vector<Json>& files, const std::string& download_id);

}  // namespace vandrel
