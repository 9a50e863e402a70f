#include "core_lib/net/transfer/file_service.h"

#include <algorithm>
#include <iostream>

#include "core_lib/foundation/byte_counts.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/current.h"
#include "core_lib/foundation/json.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/foundation/text_utils.h"
#include "core_lib/net/http/http_server.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/peers/self_calls.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/net/transfer/upload_positions.h"
#include "core_lib/net/transfer/upload_progress.h"
#include "core_lib/net/transfer/upload_totals.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/progress.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

namespace {

constexpr std::int64_t progress_interval_ms = 2000;
constexpr std::int64_t stall_save_ms = 30000;
// A peer's file goes out in pieces this large: each piece costs a pass through the
// connection's loop and its checks (and a copy of its first 64 KiB, where the chunk's
// head joins it in one TLS write), and a stop still takes effect within one piece.
constexpr std::size_t peer_upload_piece_bytes = 64 * transfer_piece_bytes;

request_origin origin_of(const http_request& request) { return {request.peer_address, request.peer_key}; }

// The devices a request speaks for: this device for its own calls, else those proven
// at the request's address whose key its connection showed.
std::vector<std::string> requesters_of(const http_request& request) {
    if (is_self_call(request)) return {get_userid()};
    return devices_speaking_for(origin_of(request));
}

enum class offer_check { offered, not_offered, unproven };

// Whether the file is offered, in that upload, to a device the request speaks for. An
// address with no proven device (either side has just started) is proven for the file's
// receiver first, within the short wait every peer request has, so that a receiver that
// asks at once is not told its file is gone.
offer_check check_offer(const Json& file, const std::string& file_id, const std::string& chat_id,
                        const http_request& request) {
    std::vector<std::string> devices = requesters_of(request);
    if (devices.empty()) {
        const std::string& receiver = file["receiver"].string_value();
        // No peer is ever proven as this device (its own calls carry their secret).
        if (!check_peer_id(receiver).empty()) return offer_check::not_offered;
        if (!peer_claim_holds(receiver, origin_of(request), true)) return offer_check::unproven;
        devices = {receiver};
    }
    const bool offered = !db_files_offered_to(devices, {Json::object{{"id", file_id}, {"chat_id", chat_id}}}).empty();
    return offered ? offer_check::offered : offer_check::not_offered;
}

// What was sent, held below the file's size: the bytes may still be lost on the way or
// on the receiver's disk, and only its "/completed_downloads" makes the file complete
// (the last record, at the whole size, goes out then).
std::uint64_t sent_progress(const platform::mesk_input& r) {
    return r.total_bytes == 0 ? 0 : std::min(r.bytes_transferred, r.total_bytes - 1);
}

// The progress event of a peer upload and, with `save`, its position kept in the store.
void report_upload(const platform::mesk_input& r, bool save) {
    send_to_ui(upload_progress_event(
        {r.file_id, r.chat_id, sent_progress(r), r.total_bytes, r.device, r.filepath, r.other_files}));
    if (!save) return;
    // The store is not for the network thread: the position is kept from the pool.
    current<upload_positions>::get().note(r.file_id, sent_progress(r), current<transfer_bookkeeping>::get());
}

// Whether nothing of the file is left after what was read.
bool read_to_the_end(const platform::mesk_input& input) {
    const auto* file = dynamic_cast<const winrt_file_input*>(&input);
    int descriptor = -1;
    std::uint64_t position = 0;
    std::uint64_t left = 0;
    return file != nullptr && file->rest_of_file(descriptor, position, left) && left == 0;
}

// The first piece read, as an answer that the pump goes on with; 404 when nothing can
// be read at all, 200 with no body at the end of the file. A file that ends with its
// first piece goes whole in one write, told and kept as the end of a pumped answer is.
// A client that keeps the connection alive may ask for its next file on it.
http_answer first_piece(std::unique_ptr<platform::mesk_input> input, std::uint64_t offset) {
    if (!input->seek(offset)) return chunked_answer(404);
    const std::int32_t n = input->read(input->buffer.data(), transfer_piece_bytes);
    if (n <= 0) return chunked_answer(200);
    input->bytes_transferred = offset + static_cast<std::uint64_t>(n);
    http_answer answer = chunked_answer(200, std::string(input->buffer.data(), static_cast<std::size_t>(n)));
    if (read_to_the_end(*input)) {
        input->done = true;
        if (!input->no_progress) report_upload(*input, true);
        return answer;
    }
    answer.rest = std::make_shared<upload_pump>(std::move(input), peer_upload_piece_bytes);
    return answer;
}

}  // namespace

http_answer serve_download_request(const http_request& request) {
    std::string err;
    const Json body = Json::parse(request.body, err, limits::json_values_per_request);
    if (!err.empty()) return chunked_answer(404);
    const std::string& file_id = body["file_id"].string_value();
    const std::string& chat_id = body["chat_id"].string_value();
    const std::uint64_t offset = byte_count_or_zero(body["offset"].string_value());
    if (file_id.size() > limits::id_bytes || chat_id.size() > limits::id_bytes) return chunked_answer(404);
    const Json file = db_get_file_to_send(file_id);
    // Nothing of a file goes to anyone but the device it was offered to; an address not
    // proven in time is asked to come again, not told the file is gone.
    switch (check_offer(file, file_id, chat_id, request)) {
        case offer_check::offered:
            break;
        case offer_check::not_offered:
            return chunked_answer(404);
        case offer_check::unproven:
            return chunked_answer(503);
    }
    // Paused, or stopped until the user resumes it: refused as a paused file is.
    if (file["status"].string_value() == "paused" || file["upload_status"].string_value() == "stopped" ||
        stopped_upload_id().contains(chat_id) || paused_file_id().contains(file_id)) {
        return chunked_answer(403);
    }

    auto input = std::make_unique<winrt_file_input>();
    input->chunked = true;
    if (!input->open(file["fileurl"].string_value())) return chunked_answer(404);
    input->file_id = file_id;
    input->chat_id = chat_id;
    input->device = file["receiver"].string_value();
    input->filepath = file["fileurl"].string_value();
    input->total_bytes = stored_file_size(file);
    input->other_files = current<upload_totals>::get().progress_of_others(
        chat_id, byte_count_or_zero(file["bytes_transferred"].string_value()));
    input->last_pump_ms = now_ms();
    return first_piece(std::move(input), offset);
}

http_answer serve_thumbnail(const http_request& request, const std::string& rest, bool for_peer) {
    const std::vector<std::string> parts = split(rest, "/");
    if (parts.size() < 2) return chunked_answer(404);
    const std::string& kind = parts[0];
    const std::string& id = parts[1];
    std::string path;
    if (kind == "download" && !for_peer) {
        path = db_get_file_to_receive(id)["fileurl"].string_value();
    } else if (kind == "upload") {
        const Json file = db_get_file_to_send(id);
        // A peer sees the pictures of the files offered to it and of no others.
        const std::vector<std::string> requesters = for_peer ? requesters_of(request) : std::vector<std::string>();
        const bool allowed = !for_peer || std::find(requesters.begin(), requesters.end(),
                                                    file["receiver"].string_value()) != requesters.end();
        if (allowed) path = file["fileurl"].string_value();
    }
    if (path.empty()) return chunked_answer(404);
    auto input = std::make_unique<winrt_file_input>();
    input->chunked = true;
    input->no_progress = true;
    input->kind = kind;
    input->file_id = id;
    if (!input->open_thumbnail(path)) return chunked_answer(404);
    http_answer answer = first_piece(std::move(input), 0);
    if (answer.status == 200) answer.fields = {{"Content-Type", "image/jpeg"}};
    answer.close = true;
    return answer;
}

body_source::step upload_pump::next_piece(std::string& piece) {
    platform::mesk_input& r = *input_;
    if (r.done) return step::end;
    if (!r.no_progress && (stopped_upload_id().contains(r.chat_id) || paused_file_id().contains(r.file_id))) {
        // Stopped or paused: the connection ends at once; the position reached is kept.
        r.done = true;
        report(true);
        return step::abort;
    }
    const std::int64_t now = now_ms();
    r.last_pump_ms = now;
    // Read straight into the piece, as few reads as fill it; the room of the last piece
    // is taken as it is (making it anew would clear it first).
    piece.resize(piece_bytes_);
    std::size_t filled = 0;
    while (filled < piece_bytes_) {
        const auto want = static_cast<std::uint32_t>(piece_bytes_ - filled);
        const std::int32_t n = r.read(piece.data() + filled, want);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    piece.resize(filled);
    if (piece.empty()) {
        // The end's report (and position kept) stands for any that would be due now: a
        // small file is told once, not twice.
        r.done = true;
        if (!r.no_progress) report(true);
        return step::end;
    }
    // What went before this piece.
    if (!r.no_progress && now - r.last_event_ms > progress_interval_ms) {
        const bool stalled = now - r.last_event_ms > stall_save_ms;
        r.last_event_ms = now;
        report(stalled);
    }
    r.bytes_transferred += filled;
    return step::piece;
}

std::optional<body_source::file_span> upload_pump::rest_as_file() {
    const auto* file = dynamic_cast<const winrt_file_input*>(input_.get());
    if (file == nullptr || !input_->no_progress || input_->done) return std::nullopt;
    file_span span;
    if (!file->rest_of_file(span.descriptor, span.offset, span.bytes)) return std::nullopt;
    return span;
}

void upload_pump::report(bool save) { report_upload(*input_, save); }

}  // namespace vandrel
