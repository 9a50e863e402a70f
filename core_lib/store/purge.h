// Retention: rows older than two days leave the transfer, chat, device and event
// tables in one transaction (devices by their last update, the rest by creation). A
// row exactly at the cut-off stays. A stranger's row goes with everything that names it
// (devices.h, give_rows); a known peer's row, mark and key always stay. A row under this
// device's own id goes first, alone (devices.h, drop_own_device_row). What strangers
// keep is counted again (kept_bytes.h, count_kept_bytes), the devices' last messages and
// avatars are held to their bounds (devices.h), and the log is folded into the
// file and cut back (db_pool.h). Config, shared and pending files are kept. The files to
// receive that went before they arrived are returned, so that their partial files go
// with them.
// A send of this device's user (a text, or an upload with its rows) stays while its
// receiver has not taken it: a text until it is marked sent, an upload until it was
// offered and each of its files fetched whole (the receiver confirmed it), for at most
// limits::undelivered_send_wait. Past that it is marked failed (an upload also stopped,
// so that nothing of it goes out any more) and told to the interface as "chat_failed"
// with send_expired_code. A send that was taken or failed stays two days after that
// last change, so that the user sees how it ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_lib/store/downloads.h"

namespace vandrel {

inline constexpr std::int64_t retention_ms = 172800000;
inline const std::string send_expired_code = "expired";

std::vector<received_file_name> db_purge_old_records();
// The same with the clock given (the time is cut_off + retention_ms), so the boundary
// can be checked.
std::vector<received_file_name> db_purge_records_before(std::int64_t cut_off);

}  // namespace vandrel
