// The words a file being received ends with: the "error" of its "download_error" event,
// which the interface and peers' tests read as they are. The first word a file ends with
// is the one it keeps (set_error_once, output_stream.h).
#pragma once

namespace vandrel::transfer_error {

// The sender has no known address, or none that this device may call.
inline constexpr const char* device_not_connected = "DEVICE_NOT_CONNECTED";
// The sender's server could not be reached, or showed another key than the sender's.
inline constexpr const char* could_not_connect = "could_not_connect";
// The answer ended, or its connection closed, before the whole file was written.
inline constexpr const char* connection_closed = "connection_closed";
// The sender answered 404.
inline constexpr const char* remote_file_not_found = "remote_file_not_found";
// The sender answered 403: it paused the file.
inline constexpr const char* remote_file_paused = "remote_file_paused";
// The sender answered "later" (503, 429, 502 or 504) each time it was tried again.
inline constexpr const char* remote_busy = "remote_busy";
// The user stopped the download on this device.
inline constexpr const char* stopped_by_user = "stopped_by_user";
// No data, or less than the least rate, for too long.
inline constexpr const char* timed_out = "timed out";
// The file ended short without any other word.
inline constexpr const char* unknown_error = "unknown error";

// The partial file could not be opened, at first or after it was deleted, or deleted.
inline constexpr const char* unknown_open_file_error = "unknown open file error";
inline constexpr const char* unknown_file_open_error = "unknown file open error";
inline constexpr const char* unknown_delete_error = "unknown delete error";
// Followed by the partial file's path.
inline constexpr const char* could_not_get_filesize_for = "could not get filesize for ";
// The disk failed without words of its own.
inline constexpr const char* unknown_file_transfer_error = "unknown file transfer error";
// Followed by the disk's own words: it took the file's bytes and then failed to write
// them (a write-back, a flush or its folder's sync failed). What arrived is dropped; the
// file is fetched again from its first byte.
inline constexpr const char* disk_write_failed = "the disk failed to write the file: ";
// Followed by "N bytes of M": the whole file on disk is not its size; what it held is
// dropped and the file is fetched again from its first byte.
inline constexpr const char* wrong_size_on_disk = "the file on disk has the wrong size: ";
// The platform has no folder for the file's kind.
inline constexpr const char* no_download_folder = "You have not selected a download folder. Restart the app.";
// Followed by the bytes needed and those free (disk_room.h).
inline constexpr const char* not_enough_space = "not enough space: ";
// Followed by the name or the path, in bytes, that the file system would not take
// (received_paths.h); nothing of the file was fetched.
inline constexpr const char* path_too_long = "path too long: ";

// The toast shown, with the file's name, when a whole file cannot take its final name.
inline constexpr const char* rename_error = "rename error";

}  // namespace vandrel::transfer_error
