// Retention: rows older than two days leave the transfer, chat, device and event
// tables in one transaction (devices by their last update, the rest by creation). A
// row exactly at the cut-off stays. A stranger's row goes with everything that names it
// (devices.h, give_rows); a known peer's row, mark and key always stay. What strangers
// keep is counted again (devices.h, count_kept_bytes). Config, shared and pending files are kept. The
// files to receive that went before they arrived are returned, so that their partial
// files go with them.
#pragma once

#include <cstdint>
#include <vector>

#include "core_lib/store/downloads.h"

namespace vandrel {

inline constexpr std::int64_t retention_ms = 172800000;

std::vector<received_file_name> db_purge_old_records();
// The same with the clock given, so the boundary can be checked.
std::vector<received_file_name> db_purge_records_before(std::int64_t cut_off);

}  // namespace vandrel
