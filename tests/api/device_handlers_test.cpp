#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/uploads.h"
#include "tests/api/api_fixture.h"

namespace vandrel::api_test {
namespace {

const std::string success = R"({"status": "success"})";

// A hotspot whose feature check waits until the test lets it answer, as NetworkManager
// may for many seconds.
class SlowFeatureBackend : public testing::SimulatedHotspotBackend {
public:
    bool HasFeature() const override {
        std::unique_lock<std::mutex> lock(gate_mutex_);
        ++asked_;
        gate_.wait(lock, [this] { return open_; });
        return SimulatedHotspotBackend::HasFeature();
    }
    void open() {
        {
            std::lock_guard<std::mutex> lock(gate_mutex_);
            open_ = true;
        }
        gate_.notify_all();
    }
    int asked() const {
        std::lock_guard<std::mutex> lock(gate_mutex_);
        return asked_;
    }

private:
    mutable std::mutex gate_mutex_;
    mutable std::condition_variable gate_;
    bool open_ = false;
    mutable int asked_ = 0;
};

class DeviceHandlersTest : public ApiTest {
protected:
    std::vector<std::string> device_row(const std::string& id) {
        const auto rows = store.rows("select alias, sysinfo, last_ip from devices where id = '" + id + "'");
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
};

TEST_F(DeviceHandlersTest, PingStoresOnlyAPeerProvenThereOverItsKeyWithAliasAndSystemText) {
    const std::string other_key(64, 'b');
    const struct {
        Json body;
        bool proven;
        api_origin origin;
        std::vector<std::string> row;  // empty: the row stays as it was
    } cases[] = {
        {Json::object{{"device_id", "d1"}, {"alias", "A"}, {"sys_info", "S"}}, true, peer, {"A", "S", peer_address}},
        {Json::object{{"device_id", "d2"}}, true, peer, {}},
        {Json::object{{"device_id", "d3"}, {"alias", 5}, {"sys_info", "S"}}, true, peer, {}},
        {Json::object{{"device_id", "d4"}, {"alias", "A"}}, true, peer, {}},
        // Not proven at this address: answered, nothing kept.
        {Json::object{{"device_id", "d5"}, {"alias", "A"}, {"sys_info", "S"}}, false, peer, {}},
        // Proven there, but the connection showed another key, or none: another host.
        {Json::object{{"device_id", "d6"}, {"alias", "A"}, {"sys_info", "S"}}, true, {peer_address, other_key}, {}},
        {Json::object{{"device_id", "d7"}, {"alias", "A"}, {"sys_info", "S"}}, true, peer_address, {}},
    };
    for (const auto& c : cases) {
        const std::string& id = c.body["device_id"].string_value();
        if (c.proven) prove(id);
        const std::vector<std::string> before = device_row(id);
        const Json reply = call("/ping", c.body, c.origin);
        EXPECT_EQ(reply["remote_id"].string_value(), own_id);
        EXPECT_EQ(reply["alias"].string_value(), alias);
        EXPECT_EQ(reply["sys_info"].string_value(), "Test Model - Test Maker");
        EXPECT_EQ(device_row(id), c.row.empty() ? before : c.row) << c.body.dump();
        EXPECT_EQ(get_peer_ip(id), c.proven ? peer_address : "") << c.body.dump();
        EXPECT_EQ(db_get_device_key(id), c.proven ? peer_key : "") << "a ping pins nothing: " << c.body.dump();
    }
}

TEST_F(DeviceHandlersTest, PingWithThisDevicesIdIsNotRecordedAsAPeer) {
    call("/ping", Json::object{{"device_id", own_id}, {"alias", "Me"}, {"sys_info", "S"}}, peer);
    EXPECT_EQ(get_peer_ip(own_id), "");
    call("/ping", Json::object{}, peer);
    EXPECT_EQ(get_peer_ip(""), "");
}

TEST_F(DeviceHandlersTest, ALocalOriginIsNeverStoredAsAnAddress) {
    prove("d1");
    call("/ping", Json::object{{"device_id", "d1"}, {"alias", "A"}, {"sys_info", "S"}}, peer);
    for (const char* origin : {"from_ui", "test"}) {
        call("/ping", Json::object{{"device_id", "d1"}, {"alias", "B"}, {"sys_info", "S"}}, origin);
        EXPECT_EQ(device_row("d1"), (std::vector<std::string>{"B", "S", peer_address})) << origin;
        EXPECT_EQ(get_peer_ip("d1"), peer_address) << origin;
        call("/create_device", Json::object{{"id", "d1"}, {"alias", "C"}, {"sys_info", "T"}}, origin);
        EXPECT_EQ(device_row("d1"), (std::vector<std::string>{"C", "T", peer_address})) << origin;
        call("/create_device", Json::object{{"id", std::string("n-") + origin}, {"alias", "N"}, {"sys_info", "T"}},
             origin);
        EXPECT_EQ(device_row(std::string("n-") + origin), (std::vector<std::string>{"N", "T", ""})) << origin;
    }
}

// The device the self test makes up is the self test's alone: the interface may neither
// make it nor write to it, and a peer may not speak as it. The self test's own upload
// to it is kept and marks nothing known.
TEST_F(DeviceHandlersTest, TheSelfTestsMadeUpDeviceIsTheSelfTestsAlone) {
    const std::string& fake = self_test_device_id;
    const Json described = Json::object{{"id", fake}, {"alias", "fake device"}, {"sys_info", "fake os"}};
    EXPECT_EQ(call_text("/create_device", described), R"({"error_code": "forbidden", "status": "error"})");
    call("/ping", Json::object{{"device_id", fake}, {"alias", "fake device"}, {"sys_info", "fake os"}});
    EXPECT_TRUE(db_get_device(fake).is_null()) << "the interface made the self test's device";
    EXPECT_EQ(call_text("/create_device", described, "test"), success);

    const Json files = Json::array{Json::object{{"filename", "a.txt"}, {"fileurl", "a.txt"}, {"filesize", "1"}}};
    const struct {
        const char* what;
        const char* endpoint;
        Json body;
        api_origin origin;
        std::string error_code;
    } cases[] = {
        {"the interface's chat", "/create_chat",
         Json::object{{"id", "c1"}, {"sender", own_id}, {"receiver", fake}, {"type", "text"}, {"data", "hi"}},
         "from_ui", "unknown_receiver"},
        {"the interface's upload", "/create_upload",
         Json::object{{"id", "u1"}, {"sender", own_id}, {"receiver", fake}, {"files", files}}, "from_ui",
         "unknown_receiver"},
        {"the interface's download", "/create_download",
         Json::object{{"id", "d1"}, {"sender", fake}, {"receiver", own_id}, {"files", files}}, "from_ui",
         "unknown_receiver"},
        {"a peer's chat as it", "/create_chat",
         Json::object{{"id", "c2"}, {"sender", fake}, {"receiver", own_id}, {"type", "text"}, {"data", "hi"}}, peer,
         "forbidden"},
        {"the self test's upload", "/create_upload",
         Json::object{{"id", "u2"}, {"sender", own_id}, {"receiver", fake}, {"files", files}}, "test", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Json reply = call(c.endpoint, c.body, c.origin);
        EXPECT_EQ(reply["error_code"].string_value(), c.error_code) << reply.dump();
    }
    settle();
    EXPECT_EQ(store.text("select group_concat(id) from chats"), "u2");
    EXPECT_FALSE(is_known_peer(fake));
}

// This device is never a peer of its own: neither the interface nor the self test stores
// a device under its id (a stranger's row that every chat names), and nothing can be
// written to it.
TEST_F(DeviceHandlersTest, ThisDevicesOwnIdIsNoDevice) {
    for (const char* origin : {"from_ui", "test"}) {
        SCOPED_TRACE(origin);
        for (const std::string& id : {own_id, " " + own_id + " "}) {
            EXPECT_EQ(call_text("/create_device", Json::object{{"id", id}, {"alias", "Me"}, {"sys_info", "S"}}, origin),
                      R"({"error_code": "forbidden", "status": "error"})");
        }
        const Json pinged =
            call("/ping", Json::object{{"device_id", own_id}, {"alias", "Me"}, {"sys_info", "S"}}, origin);
        EXPECT_EQ(pinged["status"].string_value(), "success");
        EXPECT_EQ(pinged["remote_id"].string_value(), own_id);
    }
    EXPECT_EQ(store.number("select count(*) from devices"), 0);
    const Json reply =
        call("/create_chat",
             Json::object{{"id", "c1"}, {"sender", own_id}, {"receiver", own_id}, {"type", "text"}, {"data", "hi"}});
    EXPECT_EQ(reply["error_code"].string_value(), "unknown_receiver");
    settle();
    EXPECT_EQ(store.number("select count(*) from chats"), 0);

    // Nor is it a peer whose conversation an erase could take: the user's stays.
    store.exec("insert into chats (id, sender, receiver, type) values ('to-friend', '" + own_id +
               "', 'friend', 'text'), ('from-friend', 'friend', '" + own_id + "', 'text')");
    EXPECT_EQ(call_text("/erase_chats_for_peer", Json::object{{"peer", own_id}}),
              R"({"error_code": "forbidden", "status": "error"})");
    EXPECT_EQ(store.number("select count(*) from chats"), 2);
}

TEST_F(DeviceHandlersTest, CreateDeviceValidatesTrimmedValuesInOrder) {
    const struct {
        Json body;
        std::string reply;
    } cases[] = {
        {Json::object{{"id", "   "}, {"alias", "A"}, {"sys_info", "S"}},
         R"({"error_code": "empty_id", "status": "error"})"},
        {Json::object{{"id", "d"}, {"alias", " "}}, R"({"error_code": "empty_alias", "status": "error"})"},
        {Json::object{{"id", "d"}, {"alias", "A"}}, R"({"error_code": "empty_sys_info", "status": "error"})"},
        {Json::object{{"id", " d "}, {"alias", " A "}, {"sys_info", " S "}}, success},
    };
    for (const auto& c : cases) EXPECT_EQ(call_text("/create_device", c.body), c.reply) << c.body.dump();
    EXPECT_EQ(device_row("d"), (std::vector<std::string>{"A", "S", ""}));
    EXPECT_EQ(store.number("select count(*) from devices"), 1);
}

// A full disk: the write is refused, the reply says so ("busy", to be sent again), and
// the same request succeeds once the store keeps it.
TEST_F(DeviceHandlersTest, AWriteTheStoreCannotKeepIsAnsweredBusy) {
    db_upsert_device("known", "S", "Known", "");
    const struct {
        const char* endpoint;
        Json body;
        std::string row;  // the device's alias and mirroring flag once kept
    } cases[] = {
        {"/create_device", Json::object{{"id", "new"}, {"alias", "New"}, {"sys_info", "S"}}, "new|New|0"},
        {"/create_device", Json::object{{"id", "known"}, {"alias", "Renamed"}, {"sys_info", "S"}}, "known|Renamed|0"},
        {"/change_send_notifications", Json::object{{"id", "known"}, {"send_notifications", 1}}, "known|Renamed|1"},
    };
    const std::string full = " on devices begin select raise(fail, 'database or disk is full'); end";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint + c.body.dump());
        const std::string id = c.body["id"].string_value();
        const std::string row =
            "select id || '|' || alias || '|' || send_notifications from devices where id = '" + id + "'";
        const std::string before = store.text(row);
        store.exec("create trigger full_insert before insert" + full);
        store.exec("create trigger full_update before update" + full);
        EXPECT_EQ(call_text(c.endpoint, c.body), R"({"error_code": "busy", "status": "error"})");
        EXPECT_EQ(store.text(row), before);
        store.exec("drop trigger full_insert");
        store.exec("drop trigger full_update");
        EXPECT_EQ(call_text(c.endpoint, c.body), success);
        EXPECT_EQ(store.text(row), c.row);
    }
}

TEST_F(DeviceHandlersTest, NewSettingsChangesOnlyForTheInterfaceAndTheSelfTest) {
    EXPECT_EQ(call_text("/new_settings", Json::object{{"alias", ""}, {"webshare_password", ""}}), success);
    EXPECT_TRUE(events_of("device_updated").empty());

    // Look-alikes of the interface's origin are peers.
    for (const char* origin : {"from_uix", "From_ui", "192.0.2.9"}) {
        EXPECT_EQ(call_text("/new_settings", Json::object{{"alias", "X"}}, origin),
                  R"({"error_code": "forbidden", "status": "error"})")
            << origin;
    }
    EXPECT_EQ(get_alias(), alias);

    EXPECT_EQ(call_text("/new_settings", Json::object{{"alias", "New Name"}, {"webshare_password", "4321"}}), success);
    EXPECT_EQ(get_alias(), "New Name");
    EXPECT_EQ(get_webshare_password(), "4321");
    EXPECT_EQ(events_of("device_updated").size(), 2u);
    // The self test checks that the alias changes: it has the interface's rights here.
    EXPECT_EQ(call_text("/new_settings", Json::object{{"alias", "Test Alias2"}}, "test"), success);
    EXPECT_EQ(get_alias(), "Test Alias2");
}

TEST_F(DeviceHandlersTest, NewSettingsKeepsWhatABlankOrTooLongValueWouldLose) {
    call("/new_settings", Json::object{{"alias", "Kept Name"}, {"webshare_password", "2468"}});
    const std::size_t told = events_of("device_updated").size();
    const struct {
        Json body;
        std::string reply;
    } cases[] = {
        // Blank once trimmed: it would be read as none and replaced by a random one.
        {Json::object{{"alias", "   "}, {"webshare_password", "  "}}, success},
        {Json::object{{"alias", " | "}}, success},
        // Peers refuse a longer alias; the code beside it is not taken either.
        {Json::object{{"alias", std::string(257, 'a')}, {"webshare_password", "1357"}},
         R"({"error_code": "too_long", "status": "error"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(call_text("/new_settings", c.body), c.reply) << c.body.dump();
    EXPECT_EQ(get_alias(), "Kept Name");
    EXPECT_EQ(get_webshare_password(), "2468");
    EXPECT_EQ(events_of("device_updated").size(), told);
    EXPECT_EQ(call_text("/new_settings", Json::object{{"alias", std::string(256, 'a')}}), success);
    EXPECT_EQ(get_alias(), std::string(256, 'a'));
}

TEST_F(DeviceHandlersTest, DeviceInfoSnapshot) {
    const Json info = call("/get_device_info");
    const Json::object& keys = info.object_items();
    std::vector<std::string> names;
    for (const auto& [name, value] : keys) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"alias",
                                               "app_version",
                                               "avatar",
                                               "downloads_folder",
                                               "folders",
                                               "has_hotspot_feature",
                                               "hotspot_is_running",
                                               "hotspot_password",
                                               "hotspot_ssid",
                                               "id",
                                               "os",
                                               "run_on_startup",
                                               "run_web_mode",
                                               "run_web_share_on_startup",
                                               "run_wifi_direct_on_startup",
                                               "ssid",
                                               "status",
                                               "sys_info",
                                               "webshare_password",
                                               "webshare_port"}));
    EXPECT_EQ(info["id"].string_value(), own_id);
    EXPECT_EQ(info["os"].string_value(), "linux");
    EXPECT_EQ(info["webshare_port"], Json("3456"));
    EXPECT_EQ(info["folders"], Json(Json::array{}));
    EXPECT_EQ(info["hotspot_is_running"], Json(false));
    EXPECT_EQ(info["hotspot_ssid"], Json(""));
    EXPECT_EQ(info["run_on_startup"], Json(true));
    EXPECT_EQ(info["webshare_password"].string_value().size(), 4u);
}

TEST_F(DeviceHandlersTest, DeviceInfoNeverWaitsForTheHotspotFeatureCheck) {
    auto slow = std::make_shared<SlowFeatureBackend>();
    current_platform::get().set_hotspot(std::make_shared<WlanHostedNetworkHelper>(slow));
    store.ui().clear();
    auto first = std::async(std::launch::async, [this] { return call("/get_device_info"); });
    const bool answered = first.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    store.ui().clear();  // of what the first reads of the settings told
    slow->open();        // a call that waits ends either way
    ASSERT_TRUE(answered) << "the answer waited for the feature check";
    EXPECT_EQ(first.get()["has_hotspot_feature"], Json(false)) << "told before it was known";

    // Once known it is told, and answered from then on without asking again.
    settle();
    EXPECT_EQ(events_of("device_updated").size(), 1u);
    EXPECT_EQ(call("/get_device_info")["has_hotspot_feature"], Json(true));
    EXPECT_EQ(call("/get_device_info")["has_hotspot_feature"], Json(true));
    settle();
    EXPECT_EQ(slow->asked(), 1);
    EXPECT_EQ(events_of("device_updated").size(), 1u);
}

TEST_F(DeviceHandlersTest, TogglesFlipAndFlipBack) {
    call("/toggle_run_on_startup");
    EXPECT_EQ(call("/get_device_info")["run_on_startup"], Json(false));
    call("/toggle_run_on_startup");
    EXPECT_EQ(call("/get_device_info")["run_on_startup"], Json(true));

    call("/toggle_run_web_mode");
    EXPECT_EQ(call("/get_device_info")["run_web_mode"], Json(true));
    call("/toggle_run_web_mode");
    EXPECT_EQ(call("/get_device_info")["run_web_mode"], Json(false));
}

TEST_F(DeviceHandlersTest, HotspotPasswordIsTheDevicesOwnBeforeWhileAndAfterARun) {
    EXPECT_EQ(call("/stop_hotspot").dump(), R"({"activated": true, "status": "success"})");
    call("/new_settings", Json::object{{"alias", "first name"}});
    const std::string key = call("/get_hotspot_password")["password"].string_value();
    EXPECT_EQ(key, get_device_hotspot_passphrase());
    EXPECT_EQ(key.size(), 12u);

    store.ui().clear();
    EXPECT_EQ(call("/start_hotspot")["activated"], Json(true));
    const std::vector<Json> created = events_of("hotspot_created");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["ssid"].string_value(), "MeskWiFi-firstname");
    EXPECT_EQ(created[0]["password"].string_value(), key);
    EXPECT_EQ(events_of("device_updated").size(), 1u);
    const Json info = call("/get_device_info");
    EXPECT_EQ(info["has_hotspot_feature"], Json(true));
    EXPECT_EQ(info["hotspot_ssid"].string_value(), "MeskWiFi-firstname");
    EXPECT_EQ(info["hotspot_password"].string_value(), key);

    // A new alias renames the network, never the key.
    call("/new_settings", Json::object{{"alias", "second name"}});
    EXPECT_EQ(call("/get_hotspot_password")["password"].string_value(), key);
    EXPECT_EQ(call("/stop_hotspot")["activated"], Json(true));
    EXPECT_EQ(events_of("hotspot_stopped").size(), 1u);
    EXPECT_EQ(call("/get_hotspot_password")["password"].string_value(), key);
    call("/start_hotspot");
    EXPECT_EQ(get_hotspot_ssid(), "MeskWiFi-secondname");
    EXPECT_EQ(get_hotspot_passphrase(), key);
}

TEST_F(DeviceHandlersTest, WithoutTheFeatureNothingStartsAndNothingIsAnnounced) {
    hotspot_backend->SetFeature(false);
    store.ui().clear();
    EXPECT_EQ(call("/start_hotspot").dump(), R"({"activated": false, "status": "success"})");
    EXPECT_EQ(call("/stop_hotspot").dump(), R"({"activated": true, "status": "success"})");
    EXPECT_TRUE(store.ui().texts().empty());
    EXPECT_FALSE(hotspot_backend->HasPublisher());
    const Json info = call("/get_device_info");
    EXPECT_EQ(info["has_hotspot_feature"], Json(false));
    EXPECT_EQ(info["hotspot_is_running"], Json(false));
    EXPECT_EQ(info["hotspot_ssid"], Json(""));
    // The key is the device's own whether or not it can run a hotspot.
    EXPECT_EQ(call("/get_hotspot_password")["password"].string_value(), get_device_hotspot_passphrase());
}

TEST_F(DeviceHandlersTest, PresentationFindsFilesInTheRightTable) {
    db_store_upload({Json::object{{"id", "s1"}, {"filename", "up.png"}, {"filesize", "5"}, {"fileurl", "t|r|up.png"}}},
                    "", "u1", own_id, "peer-a");
    db_store_download({Json::object{{"id", "r2"}, {"filename", "b.txt"}, {"filesize", "1"}, {"fileurl", "t||b.txt"}},
                       Json::object{{"id", "r1"}, {"filename", "a.txt"}, {"filesize", "1"}, {"fileurl", "t||a.txt"}},
                       Json::object{{"id", "r3"}, {"filename", "c.txt"}, {"filesize", "1"}, {"fileurl", "t||c.txt"}}},
                      "", "d1", "peer-a", own_id);
    store.exec("update files_to_receive set date_created = 1000");

    const struct {
        const char* endpoint;
        const char* id;
        std::string reply;
    } cases[] = {
        {"/show_downloaded_file", "s1", R"({"error_code": "not_found", "status": "error"})"},
        {"/show_uploaded_file", "s1", success},
        {"/show_downloaded_file", "r1", success},
        {"/open_downloaded_file", "r2", success},
        {"/open_downloaded_file", "s1", R"({"error_code": "not_found", "status": "error"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_text(c.endpoint, Json::object{{"id", c.id}}), c.reply) << c.endpoint << " " << c.id;
    }
    EXPECT_EQ(store.platform().shown_in_folder(), (std::vector<std::string>{"t|r|up.png", "t||a.txt"}));
    EXPECT_EQ(store.platform().opened_files(), std::vector<std::string>{"t||b.txt"});

    // The folder of a transfer is that of its oldest file, ties broken by id.
    EXPECT_EQ(call_text("/open_folder_for_chat", Json::object{{"id", "d1"}, {"type", "download"}}), success);
    EXPECT_EQ(call_text("/open_folder_for_chat", Json::object{{"id", "d1"}, {"type", "Download"}}),
              R"({"error_code": "not_found", "status": "error"})");
    EXPECT_EQ(call_text("/open_folder_for_chat", Json::object{{"id", "none"}, {"type", "upload"}}),
              R"({"error_code": "not_found", "status": "error"})");
    EXPECT_EQ(call_text("/open_folder_for_chat", Json::object{{"id", "u1"}, {"type", "upload"}}), success);
    EXPECT_EQ(store.platform().shown_in_folder().back(), "t|r|up.png");
    EXPECT_EQ(store.platform().shown_in_folder().size(), 4u);

    const Json view = call("/info_file", Json::object{{"id", "s1"}, {"type", "upload"}});
    EXPECT_EQ(view["id"].string_value(), "s1");
    EXPECT_EQ(view["filepath"].string_value(), "t|r|up.png");
    EXPECT_TRUE(view["status"].is_null());
    EXPECT_EQ(call_text("/info_file", Json::object{{"id", "s1"}}), R"({"error_code": "not_found", "status": "error"})");
}

TEST_F(DeviceHandlersTest, PeerStateChangesThroughTheDevicesTable) {
    db_upsert_device("d1", "S", "A", "");
    db_insert_chat("", "c1", "d1", own_id, "text", "hi");
    EXPECT_EQ(store.text("select unread from devices where id = 'd1'"), "1");
    EXPECT_EQ(call_text("/clear_unread", Json::object{{"id", "d1"}}), success);
    EXPECT_EQ(store.text("select unread from devices where id = 'd1'"), "0");
    EXPECT_EQ(call_text("/clear_unread", Json::object{{"id", "nobody"}}),
              R"({"error_code": "not_found", "status": "error"})");

    const struct {
        Json value;
        bool stored;
    } cases[] = {{Json(1), true}, {Json(true), false}, {Json(1), true}, {Json(0), false}, {Json("1"), false}};
    for (const auto& c : cases) {
        store.ui().clear();
        EXPECT_EQ(call_text("/change_send_notifications", Json::object{{"id", "d1"}, {"send_notifications", c.value}}),
                  success);
        EXPECT_EQ(db_get_device_send_notifications("d1"), c.stored) << c.value.dump();
        EXPECT_EQ(events_of("peers_updated").size(), 1u);
    }
}

TEST_F(DeviceHandlersTest, WakeUpTellsOfPendingFilesOnlyWhenThereAreSome) {
    EXPECT_EQ(call_text("/wake_up", Json::object{}), success);
    EXPECT_TRUE(store.ui().texts().empty());
    call("/pending_files_updated", Json::object{{"files", Json::array{"/a", 5}}});
    store.ui().clear();
    call("/wake_up");
    const std::vector<Json> told = events_of("pending_files_updated");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0]["files"].array_items().size(), 2u);
    EXPECT_EQ(call("/get_pending_files")["files"].array_items().size(), 2u);
}

TEST_F(DeviceHandlersTest, WhoAmIStaysTheSame) {
    const Json first = call("/who_am_i");
    EXPECT_EQ(first["device_id"].string_value(), own_id);
    EXPECT_EQ(call("/who_am_i"), first);
    EXPECT_EQ(call("/get_avatar").dump(), R"({"avatar": "", "status": "success"})");
}

}  // namespace
}  // namespace vandrel::api_test
