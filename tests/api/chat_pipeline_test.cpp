#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/api/api_origin.h"
#include "core_lib/api/api_state.h"
#include "core_lib/api/chat_pipeline.h"
#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/removals.h"
#include "core_lib/store/service_flags.h"
#include "tests/api/api_fixture.h"

namespace vandrel::api_test {
namespace {

Json chat_request(const std::string& id, const std::string& sender, const std::string& receiver, const Json& data,
                  const std::string& type = "text") {
    return Json::object{{"id", id}, {"sender", sender}, {"receiver", receiver}, {"type", type}, {"data", data}};
}

Json file_entry(const std::string& id, const std::string& name, const std::string& size) {
    return Json::object{
        {"id", id}, {"filename", name}, {"filesize", size}, {"fileurl", "src|/" + name}, {"isDirectory", "0"}};
}

class ChatPipelineTest : public ApiTest {
protected:
    // The peers these tests speak as are proven at the peer address.
    void SetUp() override {
        ApiTest::SetUp();
        prove("peer-a");
        prove("peer-b", std::string(64, 'c'));
    }

    // Analytics events stored, by their "event" word.
    std::vector<Json> analytics(const std::string& word) {
        std::vector<Json> found;
        for (const auto& row : store.rows("select event from events order by rowid")) {
            const Json event = parse(row[0]);
            if (event["event"].string_value() == word) found.push_back(event);
        }
        return found;
    }
    std::string chat_column(const std::string& column, const std::string& id) {
        return store.text("select " + column + " from chats where id = '" + id + "'");
    }
    std::int64_t chat_count() { return store.number("select count(*) from chats"); }

    // The request's answer ("success" or its error code) when the chat lane is held while
    // `meanwhile` changes the store, and let go after it.
    std::string answer_with_lane_held(const std::string& endpoint, const Json& body, const api_origin& origin,
                                      const std::function<void()>& meanwhile) {
        hold_workers();
        std::thread changer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            meanwhile();
            release_workers();
        });
        const Json reply = call(endpoint, body, origin);
        changer.join();
        return reply["status"].string_value() == "success" ? "success" : reply["error_code"].string_value();
    }
};

// What happens to a row while a chat waits for the chat lane, and the chat's answer.
struct lane_case {
    const char* meanwhile;
    std::function<void()> act;
    const char* answer;
};

// What may happen to peer-a's row while a chat naming it waits for the chat lane.
void give_row_of_peer_a() { db_delete_device("peer-a"); }
void give_row_of_peer_a_and_pin_another_key() {
    db_delete_device("peer-a");
    db_pin_device_key("peer-a", std::string(64, 'x'));
}

// A device killed right after its "success" must still have the chat: short requests
// are stored on the caller's thread, longer ones on the chat lane (behind what holds
// it), and the reply waits for either.
TEST_F(ChatPipelineTest, EveryChatIsStoredBeforeItsReplyLongOnesInTheLanesOrder) {
    for (const std::size_t length : {inline_chat_limit, inline_chat_limit + 1}) {
        const std::string id = "len" + std::to_string(length);
        std::string text;
        Json chat = chat_request(id, "peer-a", "me", text);
        while (chat.dump().size() < length) chat = chat_request(id, "peer-a", "me", text += "x");
        ASSERT_EQ(chat.dump().size(), length);

        hold_workers();
        std::atomic<bool> replied{false};
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            // The short one was answered without the lane; the long one waits for it.
            EXPECT_EQ(replied.load(), length <= inline_chat_limit) << length;
            release_workers();
        });
        EXPECT_EQ(call_text("/create_chat", chat, origin_test),
                  Json(Json::object{{"id", id}, {"status", "success"}}).dump());
        replied = true;
        EXPECT_EQ(chat_count(), 1) << length << ": answered before it was stored";
        releaser.join();
        settle();
        EXPECT_EQ(chat_column("data", id), text);
        store.exec("delete from chats");
    }
}

// A store that cannot keep a chat (a full disk, an I/O error) answers "busy", which
// the sender's resend loop tries again later; once the store keeps it again the same
// delivery is stored and told once. Short texts on the caller's thread, longer ones
// and offers on the chat lane.
TEST_F(ChatPipelineTest, AChatTheStoreCannotKeepIsAnsweredBusyAndKeptWhenSentAgain) {
    const Json offer = Json::object{{"files", Json::array{file_entry("f1", "a.txt", "3")}}};
    const struct {
        const char* name;
        Json chat;
        api_origin origin;
        bool inline_chat;  // on the caller's thread
    } cases[] = {
        {"short text", chat_request("s1", "peer-a", "me", "hi"), origin_test, true},
        {"long text", chat_request("l1", "peer-a", own_id, std::string(300, 'x')), peer, false},
        {"offer", chat_request("d1", "peer-a", own_id, offer, "download"), peer, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.chat["id"].string_value();
        ASSERT_EQ(c.chat.dump().size() <= inline_chat_limit, c.inline_chat);
        store.exec(
            "create trigger full_disk before insert on chats begin select raise(fail, 'database or disk is full'); "
            "end");
        const Json refused = call("/create_chat", c.chat, c.origin);
        EXPECT_EQ(refused["status"].string_value(), "error");
        EXPECT_EQ(refused["error_code"].string_value(), "busy");
        EXPECT_EQ(refused["id"].string_value(), id);
        EXPECT_EQ(chat_count(), 0);
        EXPECT_EQ(store.number("select count(*) from files_to_receive"), 0) << "an offer answered busy kept files";
        EXPECT_TRUE(events_of("new_chat").empty());

        store.exec("drop trigger full_disk");
        EXPECT_EQ(call_text("/create_chat", c.chat, c.origin),
                  Json(Json::object{{"id", id}, {"status", "success"}}).dump());
        EXPECT_EQ(chat_column("sent", id), "1");
        EXPECT_EQ(events_of("new_chat").size(), 1u);
        store.exec("delete from chats");
        store.ui().clear();
    }
    EXPECT_EQ(store.text("select status from files_to_receive where id = 'f1'"), "queued");
}

// A chat the lane does not take up within its wait (the lane held) is answered "busy"
// and withdrawn: it is never stored nor told, so the sender that tries again (the
// interface with the same id, a peer's resend loop) is told once.
TEST_F(ChatPipelineTest, AChatTheLaneDoesNotTakeUpInTimeIsAnsweredBusyAndNeverKept) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    current_api::get().chat_lane_wait = std::chrono::milliseconds(300);
    current_api::get().peer_chat_lane_wait = std::chrono::milliseconds(300);
    const std::string words(200, 'x');
    const struct {
        const char* name;
        Json chat;
        api_origin origin;
    } cases[] = {
        {"interface", chat_request("mine", own_id, "peer-a", words), "from_ui"},
        {"peer", chat_request("theirs", "peer-a", own_id, words), peer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.chat["id"].string_value();
        store.ui().clear();
        drain_resend_wakeups();
        hold_workers();
        EXPECT_EQ(call("/create_chat", c.chat, c.origin)["error_code"].string_value(), "busy");
        release_workers();
        settle();
        EXPECT_EQ(chat_column("id", id), "") << "kept after it was answered busy";
        EXPECT_TRUE(events_of("new_chat").empty());
        EXPECT_EQ(drain_resend_wakeups(), 0u);

        EXPECT_EQ(call("/create_chat", c.chat, c.origin)["status"].string_value(), "success");
        settle();
        EXPECT_EQ(chat_column("data", id), words);
        EXPECT_EQ(events_of("new_chat").size(), 1u);
    }
}

// The sender gave up on its call before the answer came (or lost it) and offers again:
// the files stay as they are (one under way keeps its bytes and placed inode, a stopped
// one stays stopped) and nothing is told again. A later page under the same id adds
// its new files alone, and is told.
TEST_F(ChatPipelineTest, AnOfferDeliveredAgainChangesNothingAndIsToldOnce) {
    const Json offer = chat_request(
        "d1", "peer-a", own_id,
        Json::object{{"files", Json::array{file_entry("f1", "a.bin", "100"), file_entry("f2", "b.bin", "100")}}},
        "download");
    ASSERT_EQ(call("/create_chat", offer, peer)["status"].string_value(), "success");
    settle();
    store.exec("update files_to_receive set bytes_transferred = 50, placed_inode = '12345' where id = 'f1'");
    store.exec("update files_to_receive set status = 'stopped' where id = 'f2'");
    const std::string rows = "select id, status, bytes_transferred, placed_inode from files_to_receive order by id";
    const std::vector<std::vector<std::string>> before = store.rows(rows);

    EXPECT_EQ(call("/create_chat", offer, peer)["status"].string_value(), "success");
    settle();
    EXPECT_EQ(store.rows(rows), before);
    EXPECT_EQ(events_of("new_chat").size(), 1u);
    EXPECT_EQ(store.platform().toasts().size(), 1u);
    EXPECT_EQ(analytics("file_download").size(), 1u);
    EXPECT_EQ(store.number("select unread from devices where id = 'peer-a'"), 1);

    const Json page = chat_request(
        "d1", "peer-a", own_id,
        Json::object{{"files", Json::array{file_entry("f2", "b.bin", "100"), file_entry("f3", "c.bin", "100")}}},
        "download");
    EXPECT_EQ(call("/create_chat", page, peer)["status"].string_value(), "success");
    settle();
    std::vector<std::vector<std::string>> with_page = before;
    with_page.push_back({"f3", "queued", "0", ""});
    EXPECT_EQ(store.rows(rows), with_page);
    EXPECT_EQ(events_of("new_chat").size(), 2u);
    const std::vector<Json> recorded = analytics("file_download");
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1]["number_of_files"].string_value(), "1");
}

// A large pick reaches the store in pages under one upload id: a page keeps the files it
// repeats as they stand (offered, under way) and puts the chat back among those to offer,
// so the next pass offers its new files.
TEST_F(ChatPipelineTest, APageOfAnUploadAddsOnlyItsNewFilesAndIsOfferedAgain) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    const auto upload = [&](std::vector<Json> files) {
        return chat_request("u1", own_id, "peer-a", Json::object{{"files", Json::array(files.begin(), files.end())}},
                            "upload");
    };
    ASSERT_EQ(call("/create_chat", upload({file_entry("f1", "a.txt", "10")}))["status"].string_value(), "success");
    settle();
    store.exec("update files_to_send set sent = '1', bytes_transferred = 4");
    store.exec("update chats set sent = '1'");
    drain_resend_wakeups();

    ASSERT_EQ(
        call("/create_chat", upload({file_entry("f1", "a.txt", "10"), file_entry("f2", "b.txt", "20")}))["status"],
        "success");
    settle();
    EXPECT_EQ(store.rows("select id, sent, bytes_transferred from files_to_send order by id"),
              (std::vector<std::vector<std::string>>{{"f1", "1", "4"}, {"f2", "", "0"}}));
    EXPECT_NE(chat_column("sent", "u1"), "1");
    EXPECT_EQ(drain_resend_wakeups(), 1u);
    EXPECT_EQ(events_of("new_chat").size(), 2u);
}

TEST_F(ChatPipelineTest, IdsAreTrimmedForTheStoreButRepliedAsSent) {
    EXPECT_EQ(call_text("/create_chat", chat_request(" c1 ", " peer-a ", " me ", "hi"), origin_test),
              R"({"id": " c1 ", "status": "success"})");
    EXPECT_EQ(chat_column("sender", "c1"), "peer-a");
    EXPECT_EQ(chat_column("receiver", "c1"), "me");
}

TEST_F(ChatPipelineTest, AnEmptyFieldIsAnsweredWithItsCodeAndNothingHappens) {
    const struct {
        Json chat;
        const char* code;
    } cases[] = {
        {Json::object{{"sender", "a"}, {"receiver", "b"}, {"type", "text"}, {"data", "x"}}, "empty_id"},
        {chat_request("   ", "a", "b", "x"), "empty_id"},
        {chat_request("c", "", "b", "x"), "empty_sender"},
        {chat_request("c", "  ", "b", "x"), "empty_sender"},
        {chat_request("c", "a", "", "x"), "empty_receiver"},
        {Json::object{{"id", "c"}, {"sender", "a"}, {"receiver", 5}}, "empty_receiver"},
    };
    for (const auto& c : cases) {
        const Json reply = call("/create_chat", c.chat);
        EXPECT_EQ(reply["status"].string_value(), "error") << c.chat.dump();
        EXPECT_EQ(reply["error_code"].string_value(), c.code) << c.chat.dump();
        EXPECT_EQ(reply["id"], c.chat["id"].is_string() ? c.chat["id"] : Json("")) << c.chat.dump();
    }
    settle();
    EXPECT_EQ(chat_count(), 0);
    EXPECT_TRUE(store.ui().texts().empty());
    EXPECT_TRUE(store.platform().toasts().empty());
    EXPECT_EQ(drain_resend_wakeups(), 0u);
}

TEST_F(ChatPipelineTest, AnIncomingTextIsMarkedSentToastedAndAnnounced) {
    forget_peer_ip("peer-a");
    db_upsert_device("peer-a", "Model", "Alice", "");
    store.ui().clear();
    call("/create_chat", chat_request("c1", "peer-a", "me", "hello"), origin_test);

    EXPECT_EQ(chat_column("data", "c1"), "hello");
    EXPECT_EQ(chat_column("sent", "c1"), "1");
    EXPECT_EQ(store.platform().toasts(), (std::vector<std::pair<std::string, std::string>>{{"Alice", "\"hello\""}}));
    const std::vector<Json> announced = events_of("new_chat");
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0]["info"]["id"].string_value(), "c1");
    EXPECT_EQ(announced[0]["info"]["sent"].string_value(), "1");
    EXPECT_EQ(drain_resend_wakeups(), 0u);
    EXPECT_EQ(analytics("chat").size(), 1u);
    // A local origin is no address.
    EXPECT_EQ(get_peer_ip("peer-a"), "");
}

// A sender killed after the chat was stored here but before it heard the answer
// delivers it again when it starts: one row, one toast, one "new_chat", one unread.
TEST_F(ChatPipelineTest, ATextDeliveredAgainIsKeptAndToldOnce) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    store.ui().clear();
    const Json chat = chat_request("again-1", "peer-a", own_id, "said once, heard twice");
    for (int delivery = 0; delivery < 2; ++delivery) {
        EXPECT_EQ(call("/create_chat", chat, peer)["status"].string_value(), "success");
        settle();
    }
    EXPECT_EQ(chat_count(), 1);
    EXPECT_EQ(chat_column("sent", "again-1"), "1");
    EXPECT_EQ(store.platform().toasts().size(), 1u);
    EXPECT_EQ(events_of("new_chat").size(), 1u);
    EXPECT_EQ(store.number("select unread from devices where id = 'peer-a'"), 1);
}

TEST_F(ChatPipelineTest, AnIncomingChatFromAProvenPeerIsKeptAsDelivered) {
    call("/create_chat", chat_request("c1", "peer-a", own_id, "hello"), peer);
    settle();
    EXPECT_EQ(chat_column("sent", "c1"), "1");
    // Unknown peer: the toast has no heading.
    ASSERT_EQ(store.platform().toasts().size(), 1u);
    EXPECT_EQ(store.platform().toasts()[0].first, "");
}

TEST_F(ChatPipelineTest, AnOutgoingTextWakesTheResendLoopOnce) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    store.ui().clear();
    call("/create_chat", chat_request("c1", own_id, "peer-a", "hi"));
    settle();
    EXPECT_EQ(chat_column("sent", "c1"), "");
    EXPECT_TRUE(store.platform().toasts().empty());
    EXPECT_EQ(events_of("new_chat").size(), 1u);
    EXPECT_EQ(drain_resend_wakeups(), 1u);
}

TEST_F(ChatPipelineTest, AnUploadStoresItsFilesAndItsAnalyticsEvent) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    store.ui().clear();
    const Json data =
        Json::object{{"files", Json::array{file_entry("f1", "a.txt", "10"), file_entry("f2", "b.PNG", "20")}}};
    call("/create_chat", chat_request("u1", own_id, "peer-a", data, "upload"));
    settle();

    EXPECT_EQ(store.rows("select id, filename, filesize, upload_id, receiver from files_to_send order by id"),
              (std::vector<std::vector<std::string>>{{"f1", "a.txt", "10", "u1", "peer-a"},
                                                     {"f2", "b.PNG", "20", "u1", "peer-a"}}));
    EXPECT_EQ(chat_column("data", "u1"), "u1");
    const std::vector<Json> recorded = analytics("file_upload");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["number_of_files"].string_value(), "2");
    EXPECT_EQ(recorded[0]["size_of_files"].string_value(), "30");
    EXPECT_EQ(recorded[0]["mime_type"].string_value(), "image/png");
    EXPECT_EQ(drain_resend_wakeups(), 1u);
    EXPECT_EQ(events_of("new_chat").at(0)["info"]["info"]["number_of_files"].string_value(), "2");
}

// A request that offers nothing is refused with its code before anything is kept, told
// or woken: a chat of a type no device delivers, a transfer without files, an upload of
// the interface whose storage path names no file (the receiver could never fetch it).
TEST_F(ChatPipelineTest, ARequestThatOffersNothingIsRefusedAndKeepsNothing) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    store.platform().set_file_missing("src|/gone.txt");
    store.ui().clear();
    drain_resend_wakeups();
    const Json no_files = Json::object{{"files", Json::array{}}};
    const Json files_text = Json::object{{"files", "notalist"}};
    const Json one_gone =
        Json::object{{"files", Json::array{file_entry("f1", "a.txt", "1"), file_entry("f2", "gone.txt", "1")}}};
    const auto upload = [&](const std::string& id, const Json& files) {
        return Json::object{{"id", id}, {"sender", own_id}, {"receiver", "peer-a"}, {"files", files}};
    };
    const struct {
        const char* name;
        std::string endpoint;
        Json body;
        api_origin origin;
        std::string code;
    } cases[] = {
        {"an unknown type", "/create_chat", chat_request("c1", own_id, "peer-a", "hi", "bogus"), "from_ui",
         "invalid_type"},
        {"no type", "/create_chat", chat_request("c2", own_id, "peer-a", "hi", ""), "from_ui", "invalid_type"},
        {"a type word of other case", "/create_chat", chat_request("c3", own_id, "peer-a", "hi", "Text"), "from_ui",
         "invalid_type"},
        {"the self test's unknown type", "/create_chat", chat_request("c4", "peer-a", "me", "hi", "note"), "test",
         "invalid_type"},
        {"a peer's unknown type", "/create_chat", chat_request("c5", "peer-a", own_id, "hi", "note"), peer,
         "invalid_type"},
        {"an upload chat of no files", "/create_chat", chat_request("c6", own_id, "peer-a", no_files, "upload"),
         "from_ui", "empty_files"},
        {"an upload chat without data", "/create_chat", chat_request("c7", own_id, "peer-a", "", "upload"), "from_ui",
         "empty_files"},
        {"a peer's offer of no files", "/create_chat", chat_request("c8", "peer-a", own_id, no_files, "download"), peer,
         "empty_files"},
        {"an upload whose files are no list", "/create_upload", upload("c9", "notalist"), "from_ui", "empty_files"},
        {"an upload of no files", "/create_upload", upload("c10", Json::array{}), "from_ui", "empty_files"},
        {"an upload without files", "/create_upload",
         Json::object{{"id", "c11"}, {"sender", own_id}, {"receiver", "peer-a"}}, "from_ui", "empty_files"},
        {"a download of no files", "/create_download",
         Json::object{{"id", "c12"}, {"sender", "peer-a"}, {"receiver", own_id}, {"files", Json::array{}}}, "from_ui",
         "empty_files"},
        {"an upload chat with files that are no list", "/create_chat",
         chat_request("c13", own_id, "peer-a", files_text, "upload"), "from_ui", "empty_files"},
        {"an upload of a file that is gone beside one that is there", "/create_chat",
         chat_request("c14", own_id, "peer-a", one_gone, "upload"), "from_ui", "file_not_found"},
        {"an upload of a path that names nothing", "/create_upload",
         upload("c15", Json::array{Json::object{{"filename", "a.txt"}, {"filesize", "1"}, {"fileurl", ""}}}), "from_ui",
         "file_not_found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = c.body["id"].string_value();
        EXPECT_EQ(call_text(c.endpoint, c.body, c.origin),
                  Json(Json::object{{"error_code", c.code}, {"id", id}, {"status", "error"}}).dump());
        settle();
        EXPECT_EQ(chat_count(), 0);
        EXPECT_EQ(store.number("select count(*) from uploads") + store.number("select count(*) from files_to_send") +
                      store.number("select count(*) from downloads") +
                      store.number("select count(*) from files_to_receive"),
                  0);
        EXPECT_TRUE(store.ui().texts().empty()) << "told: " << store.ui().texts().front();
        EXPECT_EQ(drain_resend_wakeups(), 0u);
        EXPECT_TRUE(analytics("file_upload").empty() && analytics("chat").empty());
    }
    // The self test makes up its uploads: their files need not be there.
    EXPECT_EQ(call("/create_chat", chat_request("made-up", own_id, "peer-a", one_gone, "upload"), "test")["status"]
                  .string_value(),
              "success");
}

TEST_F(ChatPipelineTest, ADownloadGetsCleanNamesLocalTargetsAndQueuedRows) {
    set_downloads_pending(false);
    const Json data = Json::object{
        {"files", Json::array{file_entry("f1", "a<b>.txt", "7"), file_entry("f2", "trip/../one/clip.mp4", "0")}}};
    call("/create_chat", chat_request("d1", "peer-a", own_id, data, "download"), peer);
    settle();

    // The names keep their folders, each step made safe.
    EXPECT_EQ(
        store.rows("select id, filename, filesize, fileurl, status, download_id from files_to_receive order by id"),
        (std::vector<std::vector<std::string>>{
            {"f1", "ab.txt", "7", "token||a<b>.txt", "queued", "d1"},
            {"f2", "trip/one/clip.mp4", "0", "token||trip/../one/clip.mp4", "queued", "d1"}}));
    { EXPECT_TRUE(get_downloads_pending()); }
    EXPECT_EQ(store.platform().toasts().at(0).second, "files to get:2");
    const std::vector<Json> recorded = analytics("file_download");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0]["number_of_files"].string_value(), "2");
    EXPECT_EQ(recorded[0]["size_of_files"].string_value(), "7");
    EXPECT_EQ(recorded[0]["mime_type"].string_value(), "video/mp4");
    // Three files handled at once: no progress notice.
    EXPECT_TRUE(events_of("feedback_for_peer").empty());
}

TEST_F(ChatPipelineTest, AnOfferedSizeThatIsNoByteCountRefusesTheOffer) {
    // A peer the user wrote to: its budget holds every try below.
    ASSERT_TRUE(db_insert_chat("", "to-a", own_id, "peer-a", "text", "hello"));
    for (const std::string size : {"abc", "", "-1", "1.5", " 7", "+7", "7 ", "0x10", "99999999999999999999"}) {
        SCOPED_TRACE(size);
        const Json data =
            Json::object{{"files", Json::array{file_entry("f0", "a.txt", "1"), file_entry("f1", "b", size)}}};
        const Json reply = call("/create_chat", chat_request("d1", "peer-a", own_id, data, "download"), peer);
        EXPECT_EQ(reply["status"].string_value(), "error");
        EXPECT_EQ(reply["error_code"].string_value(), "invalid_file_size");
    }
    settle();
    EXPECT_EQ(store.text("select count(*) from files_to_receive"), "0");
    EXPECT_EQ(chat_count(), 1);
    const Json largest = Json::object{{"files", Json::array{file_entry("f2", "c", "9223372036854775807")}}};
    EXPECT_EQ(
        call("/create_chat", chat_request("d2", "peer-a", own_id, largest, "download"), peer)["status"].string_value(),
        "success");
}

// Sizes that add up past what the store counts (2^63 - 1) would wrap the room and
// progress sums: the offer is refused for good before anything is kept, also when its
// requests under one id only add up past it together.
TEST_F(ChatPipelineTest, AnOfferWhoseSizesAddUpPastWhatTheStoreCountsIsRefused) {
    const std::string largest = "9223372036854775807";
    const std::string half = "4611686018427387904";  // 2^62
    const Json huge = Json::object{{"files", Json::array{file_entry("f1", "a", half), file_entry("f2", "b", half)}}};
    Json reply = call("/create_chat", chat_request("d1", "peer-a", own_id, huge, "download"), peer);
    EXPECT_EQ(reply["error_code"].string_value(), "too_large");

    // Just within: taken. A second request under the same id that would pass it: refused.
    const Json within =
        Json::object{{"files", Json::array{file_entry("f3", "c", "9223372036854775806"), file_entry("f4", "d", "1")}}};
    reply = call("/create_chat", chat_request("d2", "peer-a", own_id, within, "download"), peer);
    EXPECT_EQ(reply["status"].string_value(), "success") << reply.dump();
    settle();
    const Json more = Json::object{{"files", Json::array{file_entry("f5", "e", "1")}}};
    reply = call("/create_chat", chat_request("d2", "peer-a", own_id, more, "download"), peer);
    EXPECT_EQ(reply["error_code"].string_value(), "too_large");
    // The same files offered again replace their rows rather than add to them.
    reply = call("/create_chat", chat_request("d2", "peer-a", own_id, within, "download"), peer);
    EXPECT_EQ(reply["status"].string_value(), "success") << reply.dump();

    // The interface's own uploads meet the same rule.
    const Json upload =
        Json::object{{"files", Json::array{file_entry("u1", "a", largest), file_entry("u2", "b", "1")}}};
    reply = call("/create_chat", chat_request("up1", own_id, "peer-a", upload, "upload"));
    EXPECT_EQ(reply["error_code"].string_value(), "too_large");
    settle();
    EXPECT_EQ(store.text("select group_concat(id) from files_to_receive"), "f3,f4");
    EXPECT_EQ(store.text("select count(*) from files_to_send"), "0");
    EXPECT_EQ(store.text("select sum(filesize) from files_to_receive"), largest);
}

TEST_F(ChatPipelineTest, ALongNameIsKeptWithinThePathLimitsAndTheOfferTaken) {
    std::string deep;  // eight folders of 38 characters
    for (int i = 0; i < 8; ++i) deep += std::string(37, static_cast<char>('a' + i)) + std::to_string(i) + "/";
    const std::string long_step = std::string(300, 's') + "/" + std::string(300, 'n') + ".txt";
    const Json data =
        Json::object{{"files", Json::array{file_entry("f1", deep + "short.txt", "1"), file_entry("f2", long_step, "1"),
                                           file_entry("f3", "x", "1")}}};
    const Json reply = call("/create_chat", chat_request("d1", "peer-a", own_id, data, "download"), peer);
    EXPECT_EQ(reply["status"].string_value(), "success") << reply.dump();
    settle();
    EXPECT_EQ(store.text("select filename from files_to_receive where id = 'f1'"), deep + "short.txt");
    const std::string kept = store.text("select filename from files_to_receive where id = 'f2'");
    EXPECT_EQ(kept, std::string(max_file_name_bytes, 's') + "/" + std::string(max_file_name_bytes - 4, 'n') + ".txt");
    EXPECT_EQ(store.text("select count(*) from files_to_receive"), "3");
}

TEST_F(ChatPipelineTest, ADownloadTheStoreRefusesLeavesNoChat) {
    const Json data = Json::object{{"files", Json::array{file_entry("../../etc", "a.txt", "1")}}};
    call("/create_chat", chat_request("d1", "peer-a", own_id, data, "download"), peer);
    settle();
    EXPECT_EQ(chat_count(), 0);
    EXPECT_TRUE(events_of("new_chat").empty());
    EXPECT_TRUE(store.platform().toasts().empty());
}

TEST_F(ChatPipelineTest, ATextWhoseDataIsNoStringIsStoredEmpty) {
    // Its toast shows the JSON.
    call("/create_chat", chat_request("t1", "peer-a", "me", Json::array{1, 2}), origin_test);
    EXPECT_EQ(chat_column("data", "t1"), "");
    EXPECT_EQ(store.platform().toasts().back().second, "[1, 2]");
}

TEST_F(ChatPipelineTest, AChatIdHeldByAnotherSenderIsNeitherStoredNorAnnounced) {
    call("/create_chat", chat_request("c1", "peer-a", "me", "first"), origin_test);
    store.ui().clear();
    const std::size_t toasts = store.platform().toasts().size();
    call("/create_chat", chat_request("c1", "peer-b", "me", "second"), origin_test);
    EXPECT_EQ(chat_column("data", "c1"), "first");
    EXPECT_TRUE(events_of("new_chat").empty());
    EXPECT_EQ(store.platform().toasts().size(), toasts);
}

TEST_F(ChatPipelineTest, APeerMaySpeakOnlyForItselfAndOnlyOverItsKey) {
    const std::string other_key(64, 'b');
    const struct {
        Json chat;
        api_origin origin;
        std::string status;
    } cases[] = {
        {chat_request("c1", own_id, "peer-a", "spoofed"), peer, "error"},
        {chat_request("c2", " " + own_id + " ", "peer-a", "spoofed"), peer, "error"},
        {chat_request("c3", "peer-a", own_id, Json::object{{"files", Json::array{file_entry("f3", "a.txt", "1")}}},
                      "upload"),
         peer, "error"},
        {chat_request("c4", "peer-a", own_id, "fine"), peer, "success"},
        {chat_request("c5", own_id, "peer-a", "mine"), "test", "success"},
        {chat_request("c6", own_id, "peer-a", Json::object{{"files", Json::array{file_entry("f6", "a.txt", "1")}}},
                      "upload"),
         "test", "success"},
        // At the peer's address, but over a connection with another key, or none: a host
        // that took the address, whatever it claims.
        {chat_request("c7", "peer-a", own_id, "forged"), {peer_address, other_key}, "error"},
        {chat_request("c8", "peer-a", own_id, "forged"), peer_address, "error"},
        {chat_request("c9", "peer-a", own_id, Json::object{{"files", Json::array{file_entry("f9", "a.txt", "1")}}},
                      "download"),
         {peer_address, other_key},
         "error"},
        // peer-b's own key, but peer-a's chat.
        {chat_request("c10", "peer-a", own_id, "forged"), {peer_address, std::string(64, 'c')}, "error"},
    };
    for (const auto& c : cases) {
        const Json reply = call("/create_chat", c.chat, c.origin);
        EXPECT_EQ(reply["status"].string_value(), c.status) << c.chat.dump();
        if (c.status == "error") {
            EXPECT_EQ(reply["error_code"].string_value(), "forbidden");
        }
    }
    settle();
    EXPECT_EQ(chat_column("id", "c1"), "");
    EXPECT_EQ(chat_column("id", "c2"), "");
    EXPECT_EQ(chat_column("id", "c3"), "");
    EXPECT_EQ(chat_column("id", "c4"), "c4");
    EXPECT_EQ(chat_column("id", "c6"), "c6");
    for (const char* forged : {"c7", "c8", "c9", "c10"}) EXPECT_EQ(chat_column("id", forged), "") << forged;
    EXPECT_EQ(store.number("select count(*) from files_to_receive"), 0) << "no file of a forged offer";
    for (const Json& event : events_of("new_chat")) {
        EXPECT_NE(event["info"]["data"].string_value(), "forged") << "a forged chat was shown";
    }
    EXPECT_EQ(db_get_device_key("peer-a"), peer_key) << "the pinned key stays";
}

// Past the devices with a history, a newcomer's first words take the row of the stranger
// met longest ago, with its files still to come; never a known peer's, and never "busy".
// The user's chat waits for its turn after its receiver was checked: it is stored only
// while the receiver's row still holds the key it had then, and marks it known; else
// "unknown_receiver" and nothing kept, to that id or any other.
TEST_F(ChatPipelineTest, TheUsersChatIsStoredOnlyWhileItsReceiverHoldsTheKeySeenAtTheCheck) {
    const lane_case cases[] = {
        {"nothing", [] {}, "success"},
        {"the row given to a newcomer", give_row_of_peer_a, "unknown_receiver"},
        {"the row gone and the id pinned by another key", give_row_of_peer_a_and_pin_another_key, "unknown_receiver"},
        {"another key trusted", [] { db_set_device_key("peer-a", std::string(64, 'y')); }, "unknown_receiver"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const char* type : {"text", "upload"}) {
            SCOPED_TRACE(std::string(c.meanwhile) + ", " + type);
            store.exec("delete from devices where id = 'peer-a'");
            prove("peer-a");
            const std::string id = "to-a-" + std::to_string(++n);
            // Long enough for the chat lane, which is held until the row changed.
            const Json chat = std::string(type) == "text"
                                  ? chat_request(id, own_id, "peer-a", std::string(200, 'w'))
                                  : Json(Json::object{{"id", id},
                                                      {"sender", own_id},
                                                      {"receiver", "peer-a"},
                                                      {"files", Json::array{file_entry("f", "a-long-name.txt", "1")}}});
            const std::string answer = answer_with_lane_held(
                std::string(type) == "text" ? "/create_chat" : "/create_upload", chat, "from_ui", c.act);
            EXPECT_EQ(answer, c.answer);
            const bool kept = answer == "success";
            EXPECT_EQ(store.number("select count(*) from chats where id = '" + id + "'"), kept ? 1 : 0);
            EXPECT_EQ(store.number("select count(*) from uploads where id = '" + id + "'"),
                      kept && std::string(type) == "upload" ? 1 : 0);
            EXPECT_EQ(is_known_peer("peer-a"), kept);
            settle();
        }
    }
}

// A peer's chat waits for its turn after its sender was proven; a row given meanwhile
// took the sender's history with it. The chat is then answered "busy" with nothing kept
// (the sender comes again and is proven anew), never left for the next claimant of the id.
TEST_F(ChatPipelineTest, APeersChatIsStoredOnlyWhileItsSendersRowHoldsTheKeyItShowed) {
    const lane_case cases[] = {
        {"nothing", [] {}, "success"},
        {"the row given to a newcomer", give_row_of_peer_a, "busy"},
        {"the row given and the id pinned by another key", give_row_of_peer_a_and_pin_another_key, "busy"},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const char* endpoint : {"/create_chat", "/mirror_notification"}) {
            SCOPED_TRACE(std::string(c.meanwhile) + ", " + endpoint);
            store.exec("delete from devices where id = 'peer-a'");
            prove("peer-a");
            const std::string id = "from-a-" + std::to_string(++n);
            // Long enough for the chat lane, which is held until the row changed.
            const Json chat = std::string(endpoint) == "/create_chat"
                                  ? chat_request(id, "peer-a", own_id, std::string(200, 'w'))
                                  : Json(Json::object{{"title", id},
                                                      {"description", std::string(200, 'w')},
                                                      {"device_id", "peer-a"},
                                                      {"device_alias", "A"}});
            const std::string answer = answer_with_lane_held(endpoint, chat, peer, c.act);
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(store.number("select count(*) from chats where sender = 'peer-a' and data like '%" + id + "%'" +
                                   " or id = '" + id + "'"),
                      answer == "success" ? 1 : 0);
            settle();
            store.exec("delete from chats");
        }
    }
}

TEST_F(ChatPipelineTest, APeerStartingAHistoryTakesTheRowOfTheStrangerMetLongestAgo) {
    // A known peer met before all of them, then strangers with a key and a history in
    // all their places (the known peer has its own).
    store.exec("insert into devices (id, key_sha256, date_updated, known) values ('friend', 'k', 0, 1)");
    store.exec("insert into chats (id, sender, receiver) values ('to-friend', '" + own_id + "', 'friend')");
    for (std::size_t i = 0; i < limits::devices_with_history; ++i) {
        const std::string id = "met-" + std::to_string(i);
        store.exec("insert into devices (id, key_sha256, date_updated) values ('" + id + "', 'k', " +
                   std::to_string(10 + i) + ")");
        store.exec("insert into chats (id, sender, receiver) values ('old-" + id + "', '" + id + "', 'me')");
    }
    store.exec("insert into downloads (id, sender) values ('met-0-offer', 'met-0')");
    store.exec(
        "insert into files_to_receive (id, filename, status, sender, download_id) values ('met-0-file', "
        "'m.bin', 'queued', 'met-0', 'met-0-offer')");
    set_peer_ip("met-0", "10.0.0.9");
    set_peer_ip("met-1", "10.0.0.10");
    const std::int64_t stored = chat_count();
    const struct {
        Json chat;
        const char* gone;  // the row it took, if any
    } cases[] = {
        {chat_request("c1", "peer-a", own_id, "first words"), "met-0"},
        {chat_request("c2", "peer-a", own_id, Json::object{{"files", Json::array{file_entry("f1", "a.txt", "1")}}},
                      "download"),
         nullptr},
        {chat_request("c3", "peer-b", own_id, "hello too"), "met-1"},
        {chat_request("c4", own_id, "peer-a", "the user's own"), nullptr},
    };
    for (const auto& c : cases) {
        const std::string& sender = c.chat["sender"].string_value();
        const api_origin origin = sender == own_id     ? api_origin("from_ui")
                                  : sender == "peer-b" ? api_origin(peer_address, std::string(64, 'c'))
                                                       : peer;
        const std::int64_t devices = store.number("select count(*) from devices");
        const Json reply = call("/create_chat", c.chat, origin);
        EXPECT_EQ(reply["status"].string_value(), "success") << c.chat.dump();
        if (c.gone) {
            EXPECT_TRUE(db_get_device(c.gone).is_null()) << c.gone;
            EXPECT_EQ(get_peer_ip(c.gone), "") << c.gone;
            EXPECT_EQ(store.number("select count(*) from devices"), devices - 1);
        } else {
            EXPECT_EQ(store.number("select count(*) from devices"), devices);
        }
    }
    settle();
    EXPECT_EQ(chat_count(), stored + 4 - 2) << "each stranger's chat went with its row";
    EXPECT_EQ(store.number("select count(*) from chats where sender in ('met-0', 'met-1')"), 0);
    EXPECT_FALSE(db_get_device("friend").is_null()) << "a known peer's row is never taken";
    EXPECT_EQ(store.number("select count(*) from files_to_receive where sender = 'met-0'"), 0)
        << "what was still to come from the stranger went with its row";
    EXPECT_EQ(store.number("select count(*) from files_to_receive where sender = 'peer-a'"), 1);
}

// A toast tells whom it speaks for, so that a platform writing toasts to the log bounds
// strangers' lines and keeps known peers'.
TEST_F(ChatPipelineTest, AToastSaysWhetherAKnownPeerOrAStrangerSentIt) {
    store.exec("update devices set known = 1 where id = 'peer-b'");
    known_peers_changed("peer-b");
    const api_origin from_b(peer_address, std::string(64, 'c'));
    const auto notification = [](const std::string& device) {
        return Json(Json::object{
            {"title", "Mail"}, {"description", "New message"}, {"device_alias", "X"}, {"device_id", device}});
    };
    EXPECT_EQ(
        call("/create_chat", chat_request("s1", "peer-a", own_id, "from a stranger"), peer)["status"].string_value(),
        "success");
    EXPECT_EQ(
        call("/create_chat", chat_request("k1", "peer-b", own_id, "from a friend"), from_b)["status"].string_value(),
        "success");
    EXPECT_EQ(call("/mirror_notification", notification("peer-b"), from_b)["status"].string_value(), "success");
    EXPECT_EQ(call("/mirror_notification", notification("peer-a"), peer)["status"].string_value(), "success");
    settle();
    // A mirrored notification is a chat as well: each is toasted as one, then as itself.
    EXPECT_EQ(store.platform().toast_sources(),
              (std::vector<toast_from>{toast_from::stranger, toast_from::known_peer, toast_from::known_peer,
                                       toast_from::known_peer, toast_from::stranger, toast_from::stranger}));
}

TEST_F(ChatPipelineTest, AMirroredNotificationBecomesAnIncomingTextFromTheNotifyingPeer) {
    db_upsert_device("peer-a", "Model", "Alice", "");
    db_upsert_device("peer-b", "Model", "Bob", "");
    // The body names another peer's alias: the toast shows the sender's own.
    const Json reply =
        call("/mirror_notification",
             Json::object{
                 {"title", "Mail"}, {"description", "New message"}, {"device_alias", "Alice"}, {"device_id", "peer-b"}},
             api_origin(peer_address, std::string(64, 'c')));
    EXPECT_EQ(reply["status"].string_value(), "success");
    const std::string id = reply["id"].string_value();
    EXPECT_EQ(id.size(), 64u);
    const std::vector<Json> shown = events_of("mirror_notification");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].dump(),
              R"({"action": "mirror_notification", "alias": "Bob", "description": "New message", "title": "Mail"})");
    settle();

    EXPECT_EQ(chat_column("sender", id), "peer-b");
    EXPECT_EQ(chat_column("receiver", id), own_id);
    EXPECT_EQ(chat_column("data", id), "App: Mail\nNew message");
    EXPECT_EQ(chat_column("sent", id), "1");
    // The stored chat's toast, then the notice's own.
    const auto toasts = store.platform().toasts();
    ASSERT_EQ(toasts.size(), 2u);
    EXPECT_EQ(toasts[0].second, "\"App: Mail\\nNew message\"");
    EXPECT_EQ(toasts[1], std::make_pair(std::string("Bob"), std::string("App: Mail\nNew message")));
    EXPECT_EQ(get_peer_ip("peer-b"), peer_address);
}

// A mirrored notification answered "busy" (a store that cannot keep it, or a lane that
// did not take it up in time) tells nothing: the sender offers it again, and it is
// shown once, when it is kept.
TEST_F(ChatPipelineTest, AMirroredNotificationAnsweredBusyIsNeitherShownNorKept) {
    db_upsert_device("peer-b", "Model", "Bob", "");
    current_api::get().peer_chat_lane_wait = std::chrono::milliseconds(300);
    const api_origin from_b(peer_address, std::string(64, 'c'));
    const struct {
        const char* name;
        std::string description;
        bool lane_held;
    } cases[] = {
        {"the store cannot keep it", "D", false},
        {"the lane did not take it up in time", std::string(300, 'd'), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json notice = Json::object{
            {"title", "T"}, {"description", c.description}, {"device_alias", "B"}, {"device_id", "peer-b"}};
        const std::size_t toasts = store.platform().toasts().size();
        if (c.lane_held) {
            hold_workers();
        } else {
            store.exec(
                "create trigger full_disk before insert on chats begin select raise(fail, 'database or disk is "
                "full'); end");
        }
        EXPECT_EQ(call("/mirror_notification", notice, from_b)["error_code"].string_value(), "busy");
        if (c.lane_held) {
            release_workers();
        } else {
            store.exec("drop trigger full_disk");
        }
        settle();
        EXPECT_TRUE(events_of("mirror_notification").empty());
        EXPECT_EQ(store.platform().toasts().size(), toasts);
        EXPECT_EQ(chat_count(), 0);

        EXPECT_EQ(call("/mirror_notification", notice, from_b)["status"].string_value(), "success");
        settle();
        EXPECT_EQ(events_of("mirror_notification").size(), 1u);
        EXPECT_EQ(chat_count(), 1);
        store.exec("delete from chats");
        store.ui().clear();
    }
}

TEST_F(ChatPipelineTest, AMirroredNotificationFromAPeerWithoutStoredAliasShowsItsId) {
    call("/mirror_notification",
         Json::object{{"title", "T"}, {"description", "D"}, {"device_alias", "Alice"}, {"device_id", "peer-b"}},
         api_origin(peer_address, std::string(64, 'c')));
    const std::vector<Json> shown = events_of("mirror_notification");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]["alias"].string_value(), "peer-b");
}

TEST_F(ChatPipelineTest, AMirroredNotificationWithoutSenderIsNeitherShownNorStored) {
    for (const api_origin& origin : {api_origin("from_ui"), peer}) {
        const Json reply = call("/mirror_notification", Json::object{{"title", "T"}}, origin);
        EXPECT_EQ(reply["error_code"].string_value(), "empty_sender") << origin.name;
    }
    settle();
    EXPECT_TRUE(events_of("mirror_notification").empty());
    EXPECT_TRUE(store.platform().toasts().empty());
    EXPECT_EQ(chat_count(), 0);
}

TEST_F(ChatPipelineTest, APeerCannotMirrorAsThisDevice) {
    const Json reply = call("/mirror_notification", Json::object{{"title", "T"}, {"device_id", own_id}}, peer);
    EXPECT_EQ(reply["error_code"].string_value(), "forbidden");
    settle();
    EXPECT_TRUE(store.ui().texts().empty());
    EXPECT_TRUE(store.platform().toasts().empty());
    EXPECT_EQ(chat_count(), 0);
}

TEST_F(ChatPipelineTest, AddNotificationQueuesOneMirroredNotification) {
    EXPECT_EQ(call_text("/add_notification", Json::object{{"title", "T"}, {"description", "D"}}),
              R"({"status": "success"})");
    EXPECT_EQ(call_text("/add_notification", Json()), R"({"status": "success"})");
    const std::vector<Json> queued = drain_mirror_queue();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0],
              Json(Json::object{{"title", "T"}, {"description", "D"}, {"device_id", own_id}, {"device_alias", alias}}));
    EXPECT_EQ(queued[1]["title"].string_value(), "");
}

}  // namespace
}  // namespace vandrel::api_test
