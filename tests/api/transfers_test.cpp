#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core_lib/api/shared_files_handlers.h"
#include "core_lib/api/transfer_creation_handlers.h"
#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/file_version.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/service_flags.h"
#include "core_lib/store/shared_pending.h"
#include "tests/api/api_fixture.h"
#include "tests/support/file_platform.h"

namespace vandrel::api_test {
namespace {

const std::string not_same_wifi =
    R"({"error_message": "_both_devices_are_not_connected_to_the_same_wifi", "status": "error"})";
const std::string success = R"({"status": "success"})";

using rows_t = std::vector<std::vector<std::string>>;

TEST(TransferRecipes, FileIdOfOneKnownEntry) {
    const Json entry = Json::object{{"filename", "a.txt"}, {"filesize", "10"}, {"fileurl", "tok|rel|a.txt"}};
    EXPECT_EQ(make_file_id("chat-1", entry, "peer-b"),
              "c95c36d2536e86f1709952e0d12e816d8c81b975c7bef41c7bd91952726e17a4");
}

TEST(TransferRecipes, UploadIdOfOneKnownBatch) {
    const std::int64_t fifth_hour = 5 * 3600000LL + 1234;
    EXPECT_EQ(pending_upload_id(fifth_hour, {"/x/a.txt", "/x/b.txt"}, "peer-b"),
              "ce1f0e9b088ca533164dd202b6113ce81aedfc9e9190e02499fbb4025e482b82");
    EXPECT_EQ(pending_upload_id(fifth_hour + 3600000LL - 1235, {"/x/a.txt", "/x/b.txt"}, "peer-b"),
              pending_upload_id(fifth_hour, {"/x/a.txt", "/x/b.txt"}, "peer-b"));
    EXPECT_NE(pending_upload_id(fifth_hour + 3600000LL, {"/x/a.txt", "/x/b.txt"}, "peer-b"),
              pending_upload_id(fifth_hour, {"/x/a.txt", "/x/b.txt"}, "peer-b"));
}

class TransfersTest : public ApiTest {
protected:
    // The peer the interface sends to is a device it knows.
    void SetUp() override {
        ApiTest::SetUp();
        db_upsert_device("peer-a", "Model", "Alice", "");
        store.ui().clear();
    }

    // An upload of two files from this device to peer-a, as the interface makes it.
    std::vector<std::string> make_upload(const std::string& upload_id = "u1") {
        const Json request = Json::object{{"id", upload_id},
                                          {"sender", own_id},
                                          {"receiver", "peer-a"},
                                          {"files", Json::array{Json::object{{"filename", "a.txt"},
                                                                             {"filesize", "10"},
                                                                             {"fileurl", "t|r|a.txt"},
                                                                             {"isDirectory", "0"},
                                                                             {"id", "dropped"},
                                                                             {"path", "dropped"}},
                                                                Json::object{{"filename", "b.txt"},
                                                                             {"filesize", "20"},
                                                                             {"fileurl", "t|r|b.txt"},
                                                                             {"isDirectory", "0"}}}}};
        EXPECT_EQ(call("/create_upload", request)["status"].string_value(), "success");
        settle();
        std::vector<std::string> ids;
        for (const Json& entry : request["files"].array_items())
            ids.push_back(make_file_id(upload_id, entry, "peer-a"));
        return ids;
    }

    // A download of three files from peer-a: f1 complete, f2 half received, f3 waiting.
    void make_download() {
        Json::array files;
        for (const char* id : {"f1", "f2", "f3"}) {
            files.push_back(Json::object{{"id", id},
                                         {"filename", std::string(id) + ".bin"},
                                         {"filesize", "10"},
                                         {"fileurl", "src"},
                                         {"isDirectory", "0"}});
        }
        const Json request = Json::object{{"id", "d1"}, {"sender", "peer-a"}, {"receiver", own_id}, {"files", files}};
        EXPECT_EQ(call("/create_download", request)["status"].string_value(), "success");
        settle();
        db_set_file_received_status("f1", "d1", "complete");
        db_set_file_to_receive_progress(10, "f1");
        db_set_file_to_receive_progress(5, "f2");
    }
    rows_t receive_rows() {
        return store.rows("select id, status, bytes_transferred from files_to_receive order by id");
    }
    rows_t send_rows() {
        return store.rows("select filename, status, sent, bytes_transferred from files_to_send order by filename");
    }
    bool downloads_pending_now() { return get_downloads_pending(); }
};

TEST_F(TransfersTest, CreateUploadGivesEachFileItsIdAndDropsOtherKeys) {
    const std::vector<std::string> ids = make_upload();
    EXPECT_EQ(store.rows("select id, filename from files_to_send order by filename"),
              (rows_t{{ids[0], "a.txt"}, {ids[1], "b.txt"}}));
    const Json chat = call("/chat_info", Json::object{{"id", "u1"}});
    EXPECT_EQ(chat["type"].string_value(), "upload");
    EXPECT_EQ(chat["files"][0]["id"].string_value(), ids[0]);
    EXPECT_EQ(chat["files"][0]["path"], Json());
    // Same body again: the same ids; another receiver: others.
    EXPECT_EQ(
        make_file_id("u1", Json::object{{"filename", "a.txt"}, {"filesize", "10"}, {"fileurl", "t|r|a.txt"}}, "peer-a"),
        ids[0]);
}

TEST_F(TransfersTest, StopRequeueAndResumeOfADownload) {
    make_download();
    prove("peer-a");

    EXPECT_EQ(call_text("/stop_download", Json::object{{"id", "d1"}}), success);
    EXPECT_TRUE(stopped_download_id().contains("d1"));
    // The complete file is never marked stopped.
    EXPECT_EQ(receive_rows(), (rows_t{{"f1", "complete", "10"}, {"f2", "stopped", "5"}, {"f3", "stopped", "0"}}));

    // One file fetched again resumes where it was and clears the stop.
    set_downloads_pending(false);
    EXPECT_EQ(call_text("/download_file", Json::object{{"file_id", "f2"}, {"download_id", "d1"}}), success);
    settle();
    EXPECT_FALSE(stopped_download_id().contains("d1"));
    EXPECT_EQ(receive_rows(), (rows_t{{"f1", "complete", "10"}, {"f2", "queued", "5"}, {"f3", "stopped", "0"}}));
    EXPECT_TRUE(downloads_pending_now());

    // A complete file is not fetched again.
    EXPECT_EQ(call_text("/download_file", Json::object{{"file_id", "f1"}, {"download_id", "d1"}}), success);
    settle();
    EXPECT_EQ(receive_rows()[0], (std::vector<std::string>{"f1", "complete", "10"}));

    // The whole download again: unfinished files from their first byte.
    call("/stop_download", Json::object{{"id", "d1"}});
    set_downloads_pending(false);
    EXPECT_EQ(call_text("/download_files", Json::object{{"download_id", "d1"}}), success);
    EXPECT_FALSE(stopped_download_id().contains("d1"));
    EXPECT_EQ(receive_rows(), (rows_t{{"f1", "complete", "10"}, {"f2", "queued", "0"}, {"f3", "queued", "0"}}));
    EXPECT_TRUE(downloads_pending_now()) << "the download thread takes them up now";
}

// A stop, resume or fetch-again that the store refuses is answered "busy" and changes
// nothing: neither the files' statuses nor a stop given before it.
TEST_F(TransfersTest, ARefusedStopOrResumeIsBusyAndChangesNothing) {
    make_download();
    prove("peer-a");
    const std::string refuse = "create trigger refuse before update of status on files_to_receive when new.status = '";
    const std::string raise = "' begin select raise(abort, 'database is busy'); end";

    store.exec(refuse + "stopped" + raise);
    EXPECT_EQ(call("/stop_download", Json::object{{"id", "d1"}})["error_code"].string_value(), "busy");
    EXPECT_FALSE(stopped_download_id().contains("d1"));
    EXPECT_EQ(receive_rows(), (rows_t{{"f1", "complete", "10"}, {"f2", "queued", "5"}, {"f3", "queued", "0"}}));
    store.exec("drop trigger refuse");

    EXPECT_EQ(call_text("/stop_download", Json::object{{"id", "d1"}}), success);
    store.exec(refuse + "queued" + raise);
    EXPECT_EQ(
        call("/download_file", Json::object{{"file_id", "f2"}, {"download_id", "d1"}})["error_code"].string_value(),
        "busy");
    EXPECT_EQ(call("/download_files", Json::object{{"download_id", "d1"}})["error_code"].string_value(), "busy");
    EXPECT_TRUE(stopped_download_id().contains("d1")) << "a refused resume took the stop";
    EXPECT_EQ(receive_rows(), (rows_t{{"f1", "complete", "10"}, {"f2", "stopped", "5"}, {"f3", "stopped", "0"}}));
}

TEST_F(TransfersTest, DownloadFileNeedsThePeersAddressFoundThroughTheFileRow) {
    make_download();
    call("/stop_download", Json::object{{"id", "d1"}});
    EXPECT_EQ(call_text("/download_file", Json::object{{"file_id", "f2"}, {"download_id", "d1"}}), not_same_wifi);
    settle();
    EXPECT_EQ(receive_rows()[1][1], "stopped");
    EXPECT_TRUE(stopped_download_id().contains("d1"));

    // The peer known again: the file row names it.
    prove("peer-a");
    EXPECT_EQ(call_text("/download_file", Json::object{{"file_id", "f2"}, {"download_id", "d1"}}), success);
    settle();
    EXPECT_EQ(receive_rows()[1][1], "queued");

    // The conversation erased: what had not arrived went with it.
    call("/erase_chats_for_peer", Json::object{{"peer", "peer-a"}});
    EXPECT_EQ(call("/download_file", Json::object{{"file_id", "f2"}, {"download_id", "d1"}})["error_code"],
              "not_found");
}

TEST_F(TransfersTest, PauseAndResumeOfAWholeUpload) {
    make_upload();
    drain_resend_wakeups();
    prove("peer-a");

    EXPECT_EQ(call_text("/pause_upload", Json::object{{"id", "u1"}}), success);
    EXPECT_TRUE(stopped_upload_id().contains("u1"));
    EXPECT_EQ(send_rows(), (rows_t{{"a.txt", "paused", "", "0"}, {"b.txt", "paused", "", "0"}}));
    EXPECT_EQ(store.text("select status from chats where id = 'u1'"), "paused");

    // "id" is not what resume reads: it names no upload.
    EXPECT_EQ(call_text("/resume_upload", Json::object{{"id", "u1"}}),
              R"({"error_code": "empty_id", "status": "error"})");
    EXPECT_TRUE(stopped_upload_id().contains("u1"));
    EXPECT_EQ(send_rows()[0][1], "paused");

    store.exec("update files_to_send set sent = '1', bytes_transferred = 4");
    EXPECT_EQ(call_text("/resume_upload", Json::object{{"chat_id", "u1"}}), success);
    EXPECT_FALSE(stopped_upload_id().contains("u1"));
    EXPECT_EQ(send_rows(), (rows_t{{"a.txt", "", "0", "0"}, {"b.txt", "", "0", "0"}}));
    EXPECT_EQ(store.text("select sent from chats where id = 'u1'"), "0");
    EXPECT_EQ(drain_resend_wakeups(), 1u) << "the refused resume woke nothing";
}

TEST_F(TransfersTest, PauseAndResumeOfOneFile) {
    const std::vector<std::string> ids = make_upload();
    EXPECT_EQ(call_text("/pause_file_upload", Json::object{{"id", ids[0]}, {"chat_id", "u1"}}), success);
    EXPECT_TRUE(paused_file_id().contains(ids[0]));
    EXPECT_EQ(send_rows(), (rows_t{{"a.txt", "paused", "", "0"}, {"b.txt", "", "", "0"}}));

    call("/pause_file_upload", Json::object{{"id", ids[1]}, {"chat_id", "u1"}});
    EXPECT_EQ(call_text("/resume_file_upload", Json::object{{"id", ids[0]}, {"chat_id", "u1"}}), success);
    EXPECT_EQ(store.platform().toasts().back(), std::make_pair(std::string("resume_file_upload"), ids[0]));
    // Resuming goes through a resend: every file of the upload is running again.
    EXPECT_TRUE(paused_file_id().ids().empty());
    EXPECT_EQ(send_rows(), (rows_t{{"a.txt", "", "0", "0"}, {"b.txt", "", "0", "0"}}));
}

TEST_F(TransfersTest, AStoppedUploadStaysStoppedUntilItIsSentAgain) {
    make_upload();
    make_upload("u2");
    drain_resend_wakeups();
    call("/stop_upload", Json::object{{"id", "u1"}});
    call("/stop_upload", Json::object{{"id", "u2"}});
    EXPECT_EQ(stopped_upload_id().ids(), (std::vector<std::string>{"u1", "u2"}));
    EXPECT_EQ(send_rows()[0][1], "") << "the files and the chat read as before";
    EXPECT_EQ(store.text("select status from chats where id = 'u1'"), "");
    EXPECT_EQ(store.text("select status from uploads where id = 'u1'"), "stopped") << "kept across a restart";

    // No known address: the resend is reported, but done, and the loop woken.
    store.exec("update files_to_send set sent = '1'");
    EXPECT_EQ(call_text("/resend", Json::object{{"id", "u1"}}), not_same_wifi);
    EXPECT_EQ(stopped_upload_id().ids(), std::vector<std::string>{"u2"});
    EXPECT_EQ(store.text("select status from uploads where id = 'u1'"), "");
    EXPECT_EQ(send_rows()[0][2], "0");
    EXPECT_EQ(drain_resend_wakeups(), 1u);

    // The receiver is found through the upload's files, also without its chat row.
    store.exec("delete from chats where id = 'u1'");
    prove("peer-a");
    EXPECT_EQ(call_text("/resend", Json::object{{"id", "u1"}}), success);
    EXPECT_EQ(drain_resend_wakeups(), 1u);
}

TEST_F(TransfersTest, CompletedDownloadsAreReportedOncePerChat) {
    // The receiver of the files is proven where the notice comes from.
    prove("peer-a");
    const std::vector<std::string> first = make_upload("u1");
    const std::vector<std::string> second = make_upload("u2");
    store.ui().clear();
    const Json files = Json::array{Json::object{{"id", first[0]}, {"chat_id", "u1"}},
                                   Json::object{{"id", first[1]}, {"chat_id", "u1"}},
                                   Json::object{{"id", second[0]}, {"chat_id", "u2"}}};
    // From the receiver's address over another key, or none: another host, refused.
    for (const api_origin& other : {api_origin(peer_address, std::string(64, 'b')), api_origin(peer_address)}) {
        EXPECT_EQ(call_text("/completed_downloads", Json::object{{"files", files}}, other),
                  R"({"error_code": "forbidden", "status": "error"})");
    }
    settle();
    EXPECT_TRUE(events_of("download_completed").empty());
    EXPECT_EQ(store.text("select bytes_transferred from files_to_send where id = '" + first[1] + "'"), "0");
    EXPECT_EQ(call_text("/completed_downloads", Json::object{{"files", files}}, peer), success);
    settle();
    std::vector<std::string> chats;
    for (const Json& event : events_of("download_completed")) chats.push_back(event["chat_id"].string_value());
    std::sort(chats.begin(), chats.end());
    EXPECT_EQ(chats, (std::vector<std::string>{"u1", "u2"}));
    // The sender's last word on each file is its whole size.
    std::map<std::string, std::pair<std::string, std::string>> last;
    std::map<std::string, std::string> others;  // what each file's last word says of the rest of its upload
    for (const Json& event : events_of("update_bytes_transferred")) {
        last[event["file_id"].string_value()] = {event["bytes_transferred"].string_value(),
                                                 event["total_bytes"].string_value()};
        others[event["file_id"].string_value()] = event["other_files"].dump();
    }
    EXPECT_EQ(last, (std::map<std::string, std::pair<std::string, std::string>>{
                        {first[0], {"10", "10"}}, {first[1], {"20", "20"}}, {second[0], {"10", "10"}}}));
    // Each upload's files after the notice: u1 has both whole, u2 its first only.
    EXPECT_EQ(others,
              (std::map<std::string, std::string>{
                  {first[0], R"({"bytes_transferred": "20", "number_of_files": "2", "size_of_files": "30"})"},
                  {first[1], R"({"bytes_transferred": "10", "number_of_files": "2", "size_of_files": "30"})"},
                  {second[0], R"({"bytes_transferred": "0", "number_of_files": "2", "size_of_files": "30"})"}}));
    EXPECT_EQ(store.text("select bytes_transferred from files_to_send where id = '" + first[1] + "'"), "20");
    EXPECT_EQ(store.text("select bytes_transferred from files_to_send where id = '" + second[1] + "'"), "0");

    store.ui().clear();
    EXPECT_EQ(call_text("/completed_downloads", Json::object{}, peer), success);
    settle();
    EXPECT_TRUE(events_of("download_completed").empty());
}

// "success" tells the caller the store holds what it asked for: the receiver marks
// completions reported and never sends them again, the interface shows the file queued.
// A full disk answers "busy" with nothing kept or told; with the background workers
// held, the answer still comes only once the store has it.
TEST_F(TransfersTest, ATransferRequestIsAnsweredSuccessOnlyOnceTheStoreHoldsIt) {
    prove("peer-a");
    const std::vector<std::string> ids = make_upload("u1");
    make_download();
    call("/stop_download", Json::object{{"id", "d1"}});
    const std::string busy = R"({"error_code": "busy", "status": "error"})";
    const std::string full = " begin select raise(fail, 'database or disk is full'); end";
    const auto sent_bytes = [&] { return store.rows("select bytes_transferred from files_to_send order by filename"); };
    const auto f3 = [&] { return store.text("select status from files_to_receive where id = 'f3'"); };
    const Json completions = Json::object{{"files", Json::array{Json::object{{"id", ids[0]}, {"chat_id", "u1"}},
                                                                Json::object{{"id", ids[1]}, {"chat_id", "u1"}}}}};
    const Json fetch = Json::object{{"file_id", "f3"}, {"download_id", "d1"}};
    store.ui().clear();

    store.exec("create trigger full_send before update on files_to_send" + full);
    store.exec("create trigger full_receive before update on files_to_receive" + full);
    EXPECT_EQ(call_text("/completed_downloads", completions, peer), busy);
    EXPECT_EQ(call_text("/download_file", fetch), busy);
    settle();
    EXPECT_EQ(sent_bytes(), (rows_t{{"0"}, {"0"}}));
    EXPECT_EQ(f3(), "stopped");
    EXPECT_TRUE(store.ui().texts().empty()) << store.ui().texts().front();
    store.exec("drop trigger full_send");
    store.exec("drop trigger full_receive");

    hold_workers();
    EXPECT_EQ(call_text("/completed_downloads", completions, peer), success);
    EXPECT_EQ(sent_bytes(), (rows_t{{"10"}, {"20"}})) << "answered before the completions were kept";
    EXPECT_EQ(events_of("download_completed").size(), 1u);
    EXPECT_EQ(call_text("/download_file", fetch), success);
    EXPECT_EQ(f3(), "queued") << "answered before the file was queued";
    release_workers();
}

TEST_F(TransfersTest, BytesTransferredIsStoredAndRepostedAsProgress) {
    const std::vector<std::string> ids = make_upload();
    store.exec("update files_to_send set bytes_transferred = 20 where id = '" + ids[1] + "'");
    store.ui().clear();
    EXPECT_EQ(call_text("/bytes_transferred",
                        Json::object{{"file_id", ids[0]}, {"chat_id", "u1"}, {"bytes_transferred", "0007"}}),
              success);
    EXPECT_EQ(store.text("select bytes_transferred from files_to_send where id = '" + ids[0] + "'"), "7");
    const std::vector<Json> progress = events_of("update_bytes_transferred");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0], Json(Json::object{{"action", "update_bytes_transferred"},
                                             {"file_id", ids[0]},
                                             {"chat_id", "u1"},
                                             {"bytes_transferred", "7"},
                                             {"total_bytes", "10"},
                                             {"device", "peer-a"},
                                             {"filepath", "t|r|a.txt"},
                                             {"other_files", Json::object{{"number_of_files", "2"},
                                                                          {"size_of_files", "30"},
                                                                          {"bytes_transferred", "20"}}}}));

    // An unparsable count is 0.
    store.ui().clear();
    call("/bytes_transferred", Json::object{{"file_id", ids[0]}, {"chat_id", "u1"}, {"bytes_transferred", "lots"}});
    EXPECT_EQ(events_of("update_bytes_transferred").at(0)["bytes_transferred"].string_value(), "0");
}

TEST_F(TransfersTest, PendingFilesWaitUntilAPeerIsSelected) {
    store.platform().set_file_size("/x/a.txt", 42);
    // A file gone since it was picked is left out of the uploads, not a reason to refuse them.
    store.platform().set_file_missing("/x/gone.txt");
    call("/pending_files_updated", Json::object{{"files", Json::array{"/x/a.txt", "/x/gone.txt", "/x/b.txt"}}});
    call("/pending_folders_updated", Json::object{{"folders", Json::array{"/x/folder"}}});

    EXPECT_EQ(call_text("/upload_pending_files", Json::object{}), R"({"error_code": "empty_id", "status": "error"})");
    settle();
    EXPECT_EQ(db_get_pending_files().size(), 4u) << "nothing is consumed without a peer";

    db_upsert_device("peer-b", "Model", "Bob", "");
    const std::int64_t before = now_ms();
    EXPECT_EQ(call_text("/upload_pending_files", Json::object{{"selected_peers", Json::array{"peer-a", "peer-b"}}}),
              success);
    settle();
    const std::int64_t after = now_ms();
    EXPECT_TRUE(db_get_pending_files().empty());

    const rows_t uploads = store.rows("select id, receiver from uploads order by receiver");
    ASSERT_EQ(uploads.size(), 2u);
    for (const auto& upload : uploads) {
        const std::vector<std::string> paths = {"/x/a.txt", "/x/b.txt"};
        EXPECT_TRUE(upload[0] == pending_upload_id(before, paths, upload[1]) ||
                    upload[0] == pending_upload_id(after, paths, upload[1]));
        EXPECT_EQ(store.rows("select filename, filesize, fileurl from files_to_send where upload_id = '" + upload[0] +
                             "' order by filename"),
                  (rows_t{{"a.txt", "42", "/x/a.txt"}, {"b.txt", "0", "/x/b.txt"}}));
    }
    // Each peer was told which file did not go.
    std::vector<std::string> told;
    for (const Json& event : events_of("upload_refused")) {
        EXPECT_EQ(event["error_code"].string_value(), "file_not_found");
        EXPECT_EQ(event["files"], Json(Json::array{"gone.txt"}));
        EXPECT_EQ(event["via"].string_value(), "pending_files");
        EXPECT_EQ(store.text("select receiver from uploads where id = '" + event["upload_id"].string_value() + "'"),
                  event["receiver"].string_value());
        told.push_back(event["receiver"].string_value());
    }
    EXPECT_EQ(told, (std::vector<std::string>{"peer-a", "peer-b"}));
}

// A pending file goes under its own name, never its storage path's other fields.
TEST_F(TransfersTest, APendingFileIsSentUnderItsOwnName) {
    const std::vector<std::pair<std::string, std::string>> named = {
        {"8ecbab0c7b0||dot.png", "dot.png"},
        {"8ecbab0c7b0|2024/trip|beach photo.jpg", "beach photo.jpg"},
        {"/plain/path/notes.txt", "notes.txt"},
    };
    for (const auto& [path, name] : named) {
        SCOPED_TRACE(path);
        store.exec("delete from files_to_send");
        call("/pending_files_updated", Json::object{{"files", Json::array{path}}});
        EXPECT_EQ(call_text("/upload_pending_files", Json::object{{"selected_peers", Json::array{"peer-a"}}}), success);
        EXPECT_EQ(store.rows("select filename, fileurl from files_to_send"), (rows_t{{name, path}}));
    }
}

// A pending upload the core refuses answers its code, tells it, and leaves the files
// pending for another try, which goes once the refusal is gone.
TEST_F(TransfersTest, ARefusedPendingUploadIsToldAndKeptForAnotherTry) {
    db_upsert_device("peer-b", "Model", "Bob", "");
    // Together past what a transfer can count.
    const std::uint64_t huge = std::uint64_t{1} << 62;
    store.platform().set_file_size("t||one.bin", huge);
    store.platform().set_file_size("t||two.bin", huge);
    call("/pending_files_updated", Json::object{{"files", Json::array{"t||one.bin", "t||two.bin"}}});
    store.ui().clear();

    const Json peers = Json::object{{"selected_peers", Json::array{"peer-a", "peer-b"}}};
    const auto refused_for = [](const std::string& receiver) {
        return Json::object{
            {"error_code", "too_large"}, {"files", Json::array{"one.bin", "two.bin"}}, {"receiver", receiver}};
    };
    EXPECT_EQ(call("/upload_pending_files", peers),
              Json(Json::object{{"error_code", "too_large"},
                                {"refused", Json::array{refused_for("peer-a"), refused_for("peer-b")}},
                                {"status", "error"}}));
    const auto refused = events_of("upload_refused");
    ASSERT_EQ(refused.size(), 2u);
    for (const Json& event : refused) {
        EXPECT_EQ(event["error_code"].string_value(), "too_large");
        EXPECT_EQ(event["files"], Json(Json::array{"one.bin", "two.bin"}));
        EXPECT_EQ(event["via"].string_value(), "pending_files");
    }
    EXPECT_EQ(store.number("select count(*) from uploads"), 0);
    EXPECT_EQ(db_get_pending_files().size(), 2u) << "the pending files were lost";

    store.platform().set_file_size("t||two.bin", 2);
    EXPECT_EQ(call_text("/upload_pending_files", peers), success);
    EXPECT_EQ(store.number("select count(*) from uploads"), 2);
    EXPECT_TRUE(db_get_pending_files().empty());
}

// What was offered leaves the pending list; what was refused stays, named in the reply
// for the peer that refused it, and a retry offers only that.
TEST_F(TransfersTest, APendingUploadKeepsOnlyWhatWasNotOffered) {
    const std::uint64_t huge = std::uint64_t{1} << 62;
    Json::array pending;
    for (int i = 0; i < 1000; ++i) {
        const std::string path = "t||small" + std::to_string(i) + ".txt";
        store.platform().set_file_size(path, 5);
        pending.push_back(path);
    }
    // Together past what a transfer can count, in a request of their own after the first thousand.
    for (const char* path : {"t||huge1.bin", "t||huge2.bin"}) {
        store.platform().set_file_size(path, huge);
        pending.push_back(path);
    }
    call("/pending_files_updated", Json::object{{"files", pending}});

    const Json peers = Json::object{{"selected_peers", Json::array{"peer-a"}}};
    const Json refused = Json::object{
        {"error_code", "too_large"},
        {"refused",
         Json::array{Json::object{
             {"error_code", "too_large"}, {"files", Json::array{"huge1.bin", "huge2.bin"}}, {"receiver", "peer-a"}}}},
        {"status", "error"}};
    EXPECT_EQ(call("/upload_pending_files", peers), refused);
    EXPECT_EQ(store.number("select count(*) from files_to_send"), 1000);
    std::vector<std::string> left;
    for (const Json& entry : db_get_pending_files()) left.push_back(entry["path"].string_value());
    EXPECT_EQ(left, (std::vector<std::string>{"t||huge1.bin", "t||huge2.bin"}));

    // A retry offers only what stayed, and is refused the same.
    EXPECT_EQ(call("/upload_pending_files", peers), refused);
    EXPECT_EQ(store.number("select count(*) from files_to_send"), 1000);
    EXPECT_EQ(db_get_pending_files().size(), 2u);
}

// The file's version on disk is part of its id: the same entry names another file
// once the file was edited. An upload beside a file that is not there is refused whole.
TEST_F(TransfersTest, AnUploadedFilesIdFollowsItsVersionOnDisk) {
    const auto files = testing::install_file_platform(store.root() + "/files");
    const std::string fileurl = files->add_file("shared", "a.txt", "0123456789");
    const Json entry = Json::object{{"filename", "a.txt"}, {"filesize", "10"}, {"fileurl", fileurl}};
    const std::string path = files->find_file_in_folder(fileurl);
    const Json gone = Json::object{{"filename", "gone.txt"}, {"filesize", "1"}, {"fileurl", "shared||gone.txt"}};
    const auto upload = [&](Json::array entries) {
        return Json::object{{"id", "u1"}, {"sender", own_id}, {"receiver", "peer-a"}, {"files", std::move(entries)}};
    };
    EXPECT_EQ(call("/create_upload", upload({entry, gone}))["error_code"].string_value(), "file_not_found");
    EXPECT_EQ(call("/create_upload", upload({entry}))["status"].string_value(), "success");
    settle();
    EXPECT_EQ(store.rows("select id from files_to_send"),
              (rows_t{{make_file_id("u1", entry, "peer-a", file_version(path))}}));
    const std::string before = file_version(path);
    std::ofstream(path, std::ios::binary) << "9876543210";
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_NE(file_version(path), before);
    EXPECT_NE(make_file_id("u1", entry, "peer-a", file_version(path)), make_file_id("u1", entry, "peer-a", before));
}

}  // namespace
}  // namespace vandrel::api_test
