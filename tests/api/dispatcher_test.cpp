#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/shared_pending.h"
#include "core_lib/store/uploads.h"
#include "tests/api/api_fixture.h"

namespace vandrel::api_test {
namespace {

const std::vector<std::string> endpoint_names = {"/hello_world",
                                                 "/get_device_info",
                                                 "/ping",
                                                 "/os",
                                                 "/who_am_i",
                                                 "/shared_files",
                                                 "/remove_shared_file",
                                                 "/add_shared_files",
                                                 "/local_ips",
                                                 "/create_device",
                                                 "/create_chat",
                                                 "/erase_chats_for_peer",
                                                 "/turn_on_accessibility",
                                                 "/get_chats_for_peer",
                                                 "/get_new_downloads",
                                                 "/new_settings",
                                                 "/create_upload",
                                                 "/create_download",
                                                 "/show_file_picker",
                                                 "/clear_pending_files",
                                                 "/upload_pending_files",
                                                 "/download_file",
                                                 "/show_downloaded_file",
                                                 "/show_uploaded_file",
                                                 "/open_downloaded_file",
                                                 "/download_files",
                                                 "/bytes_transferred",
                                                 "/clear_unread",
                                                 "/change_send_notifications",
                                                 "/get_recently_changed_devices",
                                                 "/get_pending_files",
                                                 "/start_hotspot",
                                                 "/stop_hotspot",
                                                 "/scan_wifi",
                                                 "/resend",
                                                 "/join_mesk_network",
                                                 "/get_hotspot_password",
                                                 "/open_folder",
                                                 "/open_file",
                                                 "/info_file",
                                                 "/completed_downloads",
                                                 "/pending_files_updated",
                                                 "/pending_folders_updated",
                                                 "/open_folder_for_chat",
                                                 "/wake_up",
                                                 "/copy_to_clipboard",
                                                 "/add_notification",
                                                 "/mirror_notification",
                                                 "/toggle_run_on_startup",
                                                 "/toggle_run_wifi_direct_on_startup",
                                                 "/toggle_run_web_share_on_startup",
                                                 "/toggle_run_web_mode",
                                                 "/stop_download",
                                                 "/stop_upload",
                                                 "/pause_file_upload",
                                                 "/resume_file_upload",
                                                 "/pause_upload",
                                                 "/resume_upload",
                                                 "/get_avatar",
                                                 "/chat_info",
                                                 "/reset_downloads_folder",
                                                 "/accepted_folders",
                                                 "/add_accepted_folder",
                                                 "/run_tests"};

const std::set<std::string> peer_endpoints = {
    "/ping", "/create_chat", "/completed_downloads", "/mirror_notification", "/get_avatar", "/hello_world",
    "/os",   "/who_am_i"};

std::string unknown(const std::string& endpoint) {
    return Json(Json::object{{"endpoint", endpoint}, {"error_code", "unknown_endpoint"}, {"status", "error"}}).dump();
}

const std::string success = R"({"status": "success"})";
const std::string forbidden = R"({"error_code": "forbidden", "status": "error"})";
const std::string internal_error = R"({"error_code": "internal_error", "status": "error"})";
const std::string empty_id = R"({"error_code": "empty_id", "status": "error"})";

using DispatcherTest = ApiTest;

TEST_F(DispatcherTest, TheTableHoldsEveryEndpointInItsOrder) {
    std::vector<std::string> names;
    for (const api_endpoint& entry : api_endpoint_table()) names.push_back(entry.name);
    EXPECT_EQ(names, endpoint_names);
}

// Each name, called with an empty object, answers what only its own handler answers.
TEST_F(DispatcherTest, EveryNameReachesItsHandler) {
    const std::string hotspot_password = get_device_hotspot_passphrase();
    const struct {
        const char* endpoint;
        std::string reply;
    } cases[] = {
        {"/hello_world", success},
        {"/os", R"({"os": "linux", "status": "success", "version": "4.3.0"})"},
        {"/who_am_i", Json(Json::object{{"alias", alias},
                                        {"device_id", own_id},
                                        {"status", "success"},
                                        {"sys_info", "Test Model - Test Maker"}})
                          .dump()},
        {"/ping", Json(Json::object{{"alias", alias},
                                    {"remote_id", own_id},
                                    {"status", "success"},
                                    {"sys_info", "Test Model - Test Maker"}})
                      .dump()},
        {"/shared_files", R"({"files": [], "status": "success"})"},
        {"/local_ips", R"({"local_ips": [], "status": "success"})"},
        {"/create_device", R"({"error_code": "empty_id", "status": "error"})"},
        {"/create_chat", R"({"error_code": "empty_id", "id": "", "status": "error"})"},
        {"/create_upload", R"({"error_code": "empty_id", "id": "", "status": "error"})"},
        {"/create_download", R"({"error_code": "empty_id", "id": "", "status": "error"})"},
        {"/get_chats_for_peer", R"({"chats": [], "status": "success"})"},
        {"/get_new_downloads", R"({"downloads": [], "status": "success"})"},
        {"/download_file", empty_id},
        {"/resend", empty_id},
        {"/show_downloaded_file", empty_id},
        {"/show_uploaded_file", empty_id},
        {"/open_downloaded_file", empty_id},
        {"/get_recently_changed_devices", R"({"devices": [], "last_pull_devices": "0", "status": "success"})"},
        {"/get_pending_files", R"({"files": [], "status": "success"})"},
        {"/stop_hotspot", R"({"activated": true, "status": "success"})"},
        {"/get_hotspot_password", Json(Json::object{{"password", hotspot_password}, {"status", "success"}}).dump()},
        {"/info_file", empty_id},
        {"/get_avatar", R"({"avatar": "", "status": "success"})"},
        {"/accepted_folders", R"({"folders": []})"},
        {"/chat_info", empty_id},
    };
    for (const auto& c : cases) EXPECT_EQ(call_text(c.endpoint, Json::object{}), c.reply) << c.endpoint;
}

// The handlers that only answer success show themselves by what they do.
TEST_F(DispatcherTest, SuccessOnlyHandlersShowThemselvesByTheirEffects) {
    EXPECT_EQ(call_text("/turn_on_accessibility", Json::object{}), success);
    EXPECT_EQ(events_of("turn_on_accessibility").size(), 1u);

    EXPECT_EQ(call_text("/pending_files_updated", Json::object{{"files", Json::array{"/a"}}}), success);
    EXPECT_EQ(call_text("/pending_folders_updated", Json::object{{"folders", Json::array{"/d"}}}), success);
    EXPECT_EQ(db_get_pending_files().size(), 2u);
    store.ui().clear();
    EXPECT_EQ(call_text("/wake_up", Json::object{}), success);
    EXPECT_EQ(events_of("pending_files_updated").size(), 1u);
    EXPECT_EQ(call_text("/clear_pending_files", Json::object{}), success);
    EXPECT_TRUE(db_get_pending_files().empty());

    EXPECT_EQ(
        call_text("/add_shared_files",
                  Json::object{{"files", Json::array{Json::object{{"filename", "a.txt"}, {"fileurl", "/x/a.txt"}}}}}),
        success);
    ASSERT_EQ(db_get_shared_files().size(), 1u);
    EXPECT_EQ(call_text("/remove_shared_file", Json::object{{"id", db_get_shared_files()[0]["id"]}}), success);
    EXPECT_TRUE(db_get_shared_files().empty());

    EXPECT_EQ(call_text("/copy_to_clipboard", Json::object{{"text", "hi"}}), success);
    EXPECT_EQ(store.platform().clipboard_texts(), std::vector<std::string>{"hi"});
    EXPECT_EQ(call_text("/open_file", Json::object{{"file", "t|r|n"}}), success);
    EXPECT_EQ(store.platform().opened_files(), std::vector<std::string>{"t|r|n"});

    EXPECT_EQ(call_text("/add_notification", Json::object{{"title", "T"}}), success);
    EXPECT_EQ(drain_mirror_queue().size(), 1u);

    store.ui().clear();
    for (const char* toggle : {"/toggle_run_on_startup", "/toggle_run_wifi_direct_on_startup",
                               "/toggle_run_web_share_on_startup", "/reset_downloads_folder"}) {
        EXPECT_EQ(call_text(toggle, Json::object{}), success) << toggle;
    }
    EXPECT_EQ(events_of("device_updated").size(), 4u);
    EXPECT_FALSE(get_run_on_startup());
    EXPECT_FALSE(get_run_wifi_direct_on_startup());
    EXPECT_FALSE(get_run_web_share_on_startup());

    db_store_upload({Json::object{{"id", "f1"}, {"filename", "a"}, {"filesize", "1"}, {"fileurl", "t|r|a"}}}, "", "u1",
                    own_id, "peer-a");
    db_store_download({Json::object{{"id", "r1"}, {"filename", "b"}, {"filesize", "1"}, {"fileurl", "t||b"}}}, "", "d1",
                      "peer-a", own_id);
    EXPECT_EQ(call_text("/stop_upload", Json::object{{"id", "u1"}}), success);
    EXPECT_TRUE(stopped_upload_id().contains("u1"));
    EXPECT_EQ(call_text("/stop_download", Json::object{{"id", "d1"}}), success);
    EXPECT_TRUE(stopped_download_id().contains("d1"));
    EXPECT_EQ(call_text("/pause_file_upload", Json::object{{"id", "f1"}, {"chat_id", "u1"}}), success);
    EXPECT_TRUE(paused_file_id().contains("f1"));

    EXPECT_EQ(call_text("/start_hotspot", Json::object{}), R"({"activated": true, "status": "success"})");
    EXPECT_TRUE(is_hotspot_started());
}

// Every interface request that names something by id. An id that is missing or that
// nothing has is refused with its code and changes nothing (the store, the events, the
// slots); a chat that would never be delivered is refused too; a request that names what
// is there works, and works again when repeated.
TEST_F(DispatcherTest, RequestsThatNameNothingAreRefusedAndChangeNothing) {
    const std::string peer = "peer-a";
    db_upsert_device(peer, "Model", "Alice", "");
    set_peer_ip(peer, "192.0.2.10");
    db_store_upload({Json::object{{"id", "f1"}, {"filename", "a.txt"}, {"filesize", "3"}, {"fileurl", "t|r|a.txt"}}},
                    "", "u1", own_id, peer);
    db_insert_chat("", "u1", own_id, peer, "upload", "u1");
    db_store_download({Json::object{{"id", "r1"}, {"filename", "b.txt"}, {"filesize", "1"}, {"fileurl", "t||b.txt"}}},
                      "", "d1", peer, own_id);
    db_insert_chat("", "in-1", peer, own_id, "text", "from the peer");
    db_insert_chat("", "hello-1", own_id, peer, "text", "Hello");
    db_add_shared_files({Json::object{{"filename", "s.txt"}, {"fileurl", "/x/s.txt"}}});
    const std::string shared_id = db_get_shared_files().at(0)["id"].string_value();
    settle();

    const auto text_chat = [&](const std::string& id, const std::string& sender, const std::string& receiver,
                               const std::string& words) {
        return Json::object{{"id", id}, {"sender", sender}, {"receiver", receiver}, {"type", "text"}, {"data", words}};
    };
    const auto upload = [&](const std::string& sender, const std::string& receiver) {
        return Json::object{
            {"id", "u9"},
            {"sender", sender},
            {"receiver", receiver},
            {"files", Json::array{Json::object{
                          {"filename", "c.txt"}, {"filesize", "1"}, {"fileurl", "t|r|c.txt"}, {"isDirectory", "0"}}}}};
    };
    const std::string unknown_peer(64, 'e');
    const struct {
        const char* endpoint;
        Json body;
        const char* code;  // "" for a request that works
    } cases[] = {
        {"/pause_upload", Json::object{}, "empty_id"},
        {"/pause_upload", Json::object{{"id", "nope"}}, "not_found"},
        {"/resume_upload", Json::object{{"id", "u1"}}, "empty_id"},
        {"/resume_upload", Json::object{{"chat_id", "nope"}}, "not_found"},
        {"/stop_upload", Json::object{{"id", ""}}, "empty_id"},
        {"/stop_upload", Json::object{{"id", "nope"}}, "not_found"},
        {"/pause_file_upload", Json::object{{"id", "f1"}}, "empty_id"},
        {"/pause_file_upload", Json::object{{"chat_id", "u1"}}, "empty_id"},
        {"/pause_file_upload", Json::object{{"id", "nope"}, {"chat_id", "u1"}}, "not_found"},
        {"/pause_file_upload", Json::object{{"id", "f1"}, {"chat_id", "nope"}}, "not_found"},
        {"/resume_file_upload", Json::object{{"id", "f1"}}, "empty_id"},
        {"/resume_file_upload", Json::object{{"id", "nope"}, {"chat_id", "u1"}}, "not_found"},
        {"/resend", Json::object{}, "empty_id"},
        {"/resend", Json::object{{"id", "nope"}}, "not_found"},
        {"/stop_download", Json::object{}, "empty_id"},
        {"/stop_download", Json::object{{"id", "nope"}}, "not_found"},
        {"/download_file", Json::object{{"file_id", "r1"}}, "empty_id"},
        {"/download_file", Json::object{{"download_id", "d1"}}, "empty_id"},
        {"/download_file", Json::object{{"file_id", "nope"}, {"download_id", "d1"}}, "not_found"},
        {"/download_file", Json::object{{"file_id", "r1"}, {"download_id", "nope"}}, "not_found"},
        {"/download_files", Json::object{}, "empty_id"},
        {"/download_files", Json::object{{"download_id", "nope"}}, "not_found"},
        {"/remove_shared_file", Json::object{}, "empty_id"},
        {"/remove_shared_file", Json::object{{"id", "nope"}}, "not_found"},
        {"/clear_unread", Json::object{}, "empty_id"},
        {"/clear_unread", Json::object{{"id", "nope"}}, "not_found"},
        {"/change_send_notifications", Json::object{{"send_notifications", 1}}, "empty_id"},
        {"/change_send_notifications", Json::object{{"id", "nope"}, {"send_notifications", 1}}, "not_found"},
        {"/erase_chats_for_peer", Json::object{}, "empty_id"},
        {"/erase_chats_for_peer", Json::object{{"peer", "nope"}}, "not_found"},
        {"/show_downloaded_file", Json::object{{"id", "nope"}}, "not_found"},
        {"/open_downloaded_file", Json::object{{"id", "nope"}}, "not_found"},
        {"/show_uploaded_file", Json::object{{"id", "r1"}}, "not_found"},
        {"/info_file", Json::object{{"type", "upload"}}, "empty_id"},
        {"/info_file", Json::object{{"id", "r1"}, {"type", "upload"}}, "not_found"},
        {"/info_file", Json::object{{"id", "f1"}, {"type", "text"}}, "not_found"},
        {"/chat_info", Json::object{{"id", "nope"}}, "not_found"},
        {"/open_folder_for_chat", Json::object{{"type", "upload"}}, "empty_id"},
        {"/open_folder_for_chat", Json::object{{"id", "d1"}, {"type", "upload"}}, "not_found"},
        {"/bytes_transferred", Json::object{{"bytes_transferred", "1"}}, "empty_id"},
        {"/bytes_transferred", Json::object{{"file_id", "nope"}, {"bytes_transferred", "1"}}, "not_found"},
        {"/upload_pending_files", Json::object{}, "empty_id"},
        {"/upload_pending_files", Json::object{{"selected_peers", Json::array{""}}}, "empty_id"},
        {"/upload_pending_files", Json::object{{"selected_peers", Json::array{peer, unknown_peer}}},
         "unknown_receiver"},
        {"/upload_pending_files", Json::object{{"selected_peers", Json::array{peer}}}, "not_found"},
        {"/create_chat", text_chat("c2", peer, own_id, "as if the peer said it"), "forbidden"},
        {"/create_chat", text_chat("c2", own_id, unknown_peer, "to nobody"), "unknown_receiver"},
        {"/create_chat", text_chat("hello-1", own_id, peer, "other words"), "id_in_use"},
        {"/create_chat", text_chat("in-1", own_id, peer, "from the peer"), "id_in_use"},
        {"/create_chat", text_chat("u1", own_id, peer, "u1"), "id_in_use"},
        {"/create_upload", upload(peer, own_id), "forbidden"},
        {"/create_upload", upload(own_id, unknown_peer), "unknown_receiver"},
        // What is there works, and a repeat that took effect before answers success.
        {"/create_chat", text_chat("hello-1", own_id, peer, "Hello"), ""},
        {"/pause_file_upload", Json::object{{"id", "f1"}, {"chat_id", "u1"}}, ""},
        {"/resume_file_upload", Json::object{{"id", "f1"}, {"chat_id", "u1"}}, ""},
        {"/pause_upload", Json::object{{"id", "u1"}}, ""},
        {"/pause_upload", Json::object{{"id", "u1"}}, ""},
        {"/resume_upload", Json::object{{"chat_id", "u1"}}, ""},
        {"/resume_upload", Json::object{{"chat_id", "u1"}}, ""},
        {"/resend", Json::object{{"id", "u1"}}, ""},
        {"/stop_upload", Json::object{{"id", "u1"}}, ""},
        {"/stop_download", Json::object{{"id", "d1"}}, ""},
        {"/stop_download", Json::object{{"id", "d1"}}, ""},
        {"/download_file", Json::object{{"file_id", "r1"}, {"download_id", "d1"}}, ""},
        {"/download_files", Json::object{{"download_id", "d1"}}, ""},
        {"/clear_unread", Json::object{{"id", peer}}, ""},
        {"/change_send_notifications", Json::object{{"id", peer}, {"send_notifications", 1}}, ""},
        {"/show_downloaded_file", Json::object{{"id", "r1"}}, ""},
        {"/open_downloaded_file", Json::object{{"id", "r1"}}, ""},
        {"/show_uploaded_file", Json::object{{"id", "f1"}}, ""},
        {"/info_file", Json::object{{"id", "f1"}, {"type", "upload"}}, ""},
        {"/chat_info", Json::object{{"id", "hello-1"}}, ""},
        {"/open_folder_for_chat", Json::object{{"id", "u1"}, {"type", "upload"}}, ""},
        {"/bytes_transferred", Json::object{{"file_id", "f1"}, {"chat_id", "u1"}, {"bytes_transferred", "1"}}, ""},
        // A list asked of a peer nobody knows is an empty list.
        {"/get_chats_for_peer", Json::object{{"peer", "nope"}}, ""},
        {"/get_new_downloads", Json::object{{"peer", "nope"}}, ""},
        {"/remove_shared_file", Json::object{{"id", shared_id}}, ""},
        {"/erase_chats_for_peer", Json::object{{"peer", peer}}, ""},
        {"/erase_chats_for_peer", Json::object{{"peer", peer}}, ""},
    };
    // What a refused request must leave as it was.
    const auto snapshot = [&] {
        std::vector<std::vector<std::string>> all;
        for (const char* table : {"devices", "chats", "uploads", "files_to_send", "downloads", "files_to_receive",
                                  "shared_files", "pending_files"}) {
            for (auto& row : store.rows(std::string("select * from ") + table + " order by rowid")) {
                row.insert(row.begin(), table);
                all.push_back(std::move(row));
            }
        }
        return all;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.body.dump());
        const auto before = snapshot();
        store.ui().clear();
        const Json reply = call(c.endpoint, c.body);
        if (*c.code != '\0') {
            EXPECT_EQ(reply["status"].string_value(), "error");
            EXPECT_EQ(reply["error_code"].string_value(), c.code);
            settle();
            EXPECT_EQ(snapshot(), before);
            EXPECT_TRUE(store.ui().texts().empty());
        } else {
            EXPECT_TRUE(reply["error_code"].is_null()) << reply.dump();
            EXPECT_NE(reply["status"].string_value(), "error") << reply.dump();
        }
        // The chat sent again was kept once and told once: nothing is done again.
        if (std::string(c.endpoint) == "/create_chat") {
            EXPECT_TRUE(events_of("new_chat").empty());
            EXPECT_EQ(drain_resend_wakeups(), 0u);
        }
    }
    settle();
    for (const std::string id : {"", "nope"}) {
        EXPECT_FALSE(stopped_upload_id().contains(id));
        EXPECT_FALSE(stopped_download_id().contains(id));
        EXPECT_FALSE(paused_file_id().contains(id));
    }
}

TEST_F(DispatcherTest, NamesThatAreNotInTheTableAreUnknown) {
    for (const std::string& endpoint : std::vector<std::string>{
             "", "/Hello_world", "/HELLO_WORLD", "/hello_world/", "hello_world", "/hello_worldx", "/hello_world ",
             " /hello_world", "/hello", "/run_tests/", "/create_chat?x=1", std::string("/hello_world\0", 13)}) {
        EXPECT_EQ(call_text(endpoint, Json::object{}), unknown(endpoint)) << endpoint;
        EXPECT_EQ(handle_api_request(endpoint, "{}", peer), unknown(endpoint)) << endpoint;
        EXPECT_FALSE(is_quick_endpoint(endpoint)) << endpoint;
    }
}

// Quick endpoints are answered on a network thread: only fixed replies may be among them.
TEST_F(DispatcherTest, OnlyFixedRepliesAreQuick) {
    const std::pair<std::string, bool> cases[] = {
        {"/hello_world", true}, {"/scan_wifi", true}, {"/show_file_picker", true}, {"/ping", false},
        {"/os", false},         {"/who_am_i", false}, {"/get_avatar", false},      {"/create_chat", false},
    };
    for (const auto& [endpoint, quick] : cases) EXPECT_EQ(is_quick_endpoint(endpoint), quick) << endpoint;
}

TEST_F(DispatcherTest, ABodyThatDoesNotParseReachesTheHandlerAsNull) {
    for (const std::string& body :
         std::vector<std::string>{"", "plain words", "{} trailing", "{\"id\": ", "[1, 2]", "null"}) {
        EXPECT_EQ(handle_api_request("/hello_world", body, "from_ui"), success) << body;
        EXPECT_EQ(handle_api_request("/create_device", body, "from_ui"),
                  R"({"error_code": "empty_id", "status": "error"})")
            << body;
    }
}

TEST_F(DispatcherTest, RepliesWithoutTheSuccessEnvelope) {
    const struct {
        const char* endpoint;
        Json body;
        const char* origin;
        std::string reply;
    } cases[] = {
        {"/accepted_folders", Json::object{}, "from_ui", R"({"folders": []})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_text(c.endpoint, c.body, c.origin), c.reply) << c.endpoint;
    EXPECT_EQ(get_alias(), alias);
    db_insert_chat("", "c1", own_id, "peer-a", "text", "hi");
    const Json chat = call("/chat_info", Json::object{{"id", "c1"}});
    EXPECT_EQ(chat["id"].string_value(), "c1");
    EXPECT_EQ(chat["data"].string_value(), "hi");
    EXPECT_EQ(chat["status"].string_value(), "");
    db_store_upload({Json::object{{"id", "f1"}, {"filename", "a"}, {"filesize", "1"}, {"fileurl", "t|r|a"}}}, "", "u1",
                    own_id, "peer-a");
    const Json file = call("/info_file", Json::object{{"id", "f1"}, {"type", "upload"}});
    EXPECT_EQ(file["id"].string_value(), "f1");
    EXPECT_TRUE(file["status"].is_null());
}

TEST_F(DispatcherTest, PeersReachOnlyWhatPeersPostToEachOther) {
    // A peer proven at the address: what it may post is refused for no other reason.
    prove("peer-p");
    for (const std::string& endpoint : endpoint_names) {
        const std::string reply = call_text(endpoint, Json::object{}, peer);
        if (peer_endpoints.count(endpoint)) {
            EXPECT_NE(reply, forbidden) << endpoint;
        } else {
            EXPECT_EQ(reply, forbidden) << endpoint;
        }
    }
    // The self test is local, like the interface; only it cannot start itself.
    for (const std::string& endpoint : endpoint_names) {
        if (endpoint == "/run_tests") continue;
        EXPECT_NE(call_text(endpoint, Json::object{}, "test"), forbidden) << endpoint;
    }
}

TEST_F(DispatcherTest, OnlyTheInterfaceStartsTheSelfTestAndOneRunAtATime) {
    api_state& api = current_api::get();
    EXPECT_EQ(call_text("/run_tests", Json::object{}), unknown("/run_tests")) << "a core without a runner";

    int started = 0;
    bool running = false;
    api.start_self_test = [&] {
        if (running) return false;
        running = true;
        ++started;
        return true;
    };
    prove("peer-p");
    for (const api_origin& origin : {peer, api_origin("test"), api_origin("From_ui")}) {
        EXPECT_EQ(call_text("/run_tests", Json::object{}, origin), forbidden) << origin.name;
    }
    EXPECT_EQ(started, 0);
    EXPECT_EQ(call_text("/run_tests", Json::object{}), "");
    EXPECT_EQ(call_text("/run_tests", Json::object{}), R"({"error_code": "tests_running", "status": "error"})");
    EXPECT_EQ(started, 1) << "a second request while a run is going starts nothing";
    running = false;
    EXPECT_EQ(call_text("/run_tests", Json::object{}), "");
    EXPECT_EQ(started, 2);
    api.start_self_test = nullptr;
}

TEST_F(DispatcherTest, AForbiddenCallChangesNothing) {
    EXPECT_EQ(call_text("/new_settings", Json::object{{"alias", "Taken Over"}, {"webshare_password", "0000"}}, peer),
              forbidden);
    EXPECT_EQ(get_alias(), alias);
    EXPECT_NE(get_webshare_password(), "0000");

    EXPECT_EQ(call_text("/create_device", Json::object{{"id", "d"}, {"alias", "a"}, {"sys_info", "s"}}, peer),
              forbidden);
    EXPECT_EQ(store.number("select count(*) from devices"), 0);
    EXPECT_EQ(call_text("/pending_files_updated", Json::object{{"files", Json::array{"/etc/passwd"}}}, peer),
              forbidden);
    EXPECT_TRUE(db_get_pending_files().empty());
}

TEST_F(DispatcherTest, AThrowingHandlerAnswersInternalErrorAndTheProcessGoesOn) {
    db_upsert_device(std::string(64, 'b'), "S", "B", "");
    // Every pooled connection refuses writes from now on.
    for (int i = 0; i < 10; ++i) store.exec("PRAGMA query_only = 1");

    EXPECT_EQ(call_text("/clear_pending_files", Json::object{}), internal_error);
    EXPECT_EQ(call_text("/pending_files_updated", Json::object{{"files", Json::array{"/a"}}}), internal_error);
    EXPECT_EQ(call("/create_device", Json::object{{"id", "d"}, {"alias", "a"}, {"sys_info", "s"}})["error_code"],
              "busy")
        << "the device was not kept";
    // A long chat fails on the chat lane: not stored, so not "success", but "busy" for
    // the caller to try again later.
    const Json chat(Json::object{{"id", std::string(60, 'c')},
                                 {"sender", own_id},
                                 {"receiver", std::string(64, 'b')},
                                 {"type", "text"},
                                 {"data", "hello"}});
    EXPECT_EQ(call("/create_chat", chat)["error_code"].string_value(), "busy");
    settle();

    EXPECT_EQ(call_text("/hello_world", Json::object{}), success);
    for (int i = 0; i < 10; ++i) store.exec("PRAGMA query_only = 0");
    EXPECT_EQ(call_text("/pending_files_updated", Json::object{{"files", Json::array{"/a"}}}), success);
    EXPECT_EQ(db_get_pending_files().size(), 1u);
    EXPECT_EQ(db_get_chat_sender(std::string(60, 'c')), "") << "the failed chat was not stored";
}

}  // namespace
}  // namespace vandrel::api_test
