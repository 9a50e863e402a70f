// Runs of the self test over a whole core in this process: a run that goes wrong
// half-way, and a core stopped during a run, both leave the device as it was, and a run
// leaves the files a peer sent under its file names as they arrived.
#include "core_lib/selftest/self_test_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core_lib/api/api_dispatcher.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/selftest/self_test_footprint.h"
#include "core_lib/selftest/self_test_run.h"
#include "core_lib/store/config.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/settings.h"
#include "tests/selftest/self_test_core.h"
#include "tests/support/self_test_checks.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous: a sanitizer build moves the 100 MB file many times slower.
constexpr auto run_limit = 600s;

// Every regular file under the folder, by path relative to it.
std::set<std::string> files_under(const std::string& folder) {
    std::set<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) found.insert(fs::relative(it->path(), folder).string());
    }
    return found;
}

// Rows of the tables a run fills, and the config key it sets, read from the file.
std::vector<std::int64_t> row_counts(const std::string& database) {
    SQLite::Database db(database, SQLite::OPEN_READONLY);
    std::vector<std::int64_t> counts;
    for (const char* table : {"devices", "chats", "uploads", "files_to_send", "downloads", "files_to_receive"}) {
        counts.push_back(db.execAndGet(std::string("select count(*) from ") + table).getInt64());
    }
    counts.push_back(db.execAndGet("select count(*) from config where config_key = 'test'").getInt64());
    return counts;
}

// What a user would see of the device, and what lies on its disk, besides the files the
// core keeps for itself.
struct device_state {
    std::string alias;
    std::vector<std::int64_t> rows;
    std::set<std::string> files;
    std::string own_address;

    bool operator==(const device_state&) const = default;
};

device_state read_state(testing::self_test_core& device) {
    device_state state;
    state.alias = get_alias();
    state.rows = row_counts(get_data_folder_path() + "app.db");
    for (const std::string& file : files_under(device.home())) {
        if (file.find("vandrel") != std::string::npos) state.files.insert(file);
    }
    state.own_address = get_peer_ip(get_userid());
    return state;
}

TEST(SelfTestRunner, ACheckThatFailsAndAnErrorHalfWayStillEndTheRunAndRestoreEverything) {
    testing::self_test_core device({"create_device succeeds", "new download detected for 1000"});
    set_alias("My Laptop");
    const device_state before = read_state(device);

    ASSERT_EQ(handle_api_request("/run_tests", "{}", "from_ui"), "");
    ASSERT_TRUE(device.wait_for_check("tests finished", run_limit));

    const std::vector<Json> checks = device.checks();
    std::vector<std::string> failed;
    for (const Json& check : checks) {
        if (!check["passed"].bool_value() && testing::must_pass_here(check))
            failed.push_back(check["category"].string_value() + ": " + check["label"].string_value());
    }
    EXPECT_EQ(failed, (std::vector<std::string>{"api: create_device succeeds", "files: check raised an error"}));
    EXPECT_EQ(checks.back()["label"].string_value(), "tests finished");
    for (const Json& check : checks) {
        EXPECT_NE(check["label"].string_value(), "new download detected for 1000000") << "the group ended at the error";
    }
    // The transfers it had set going are stopped and gone with their files.
    EXPECT_EQ(read_state(device), before);
    EXPECT_EQ(before.alias, "My Laptop");

    // An interface may start again as soon as it is told the end.
    EXPECT_EQ(handle_api_request("/run_tests", "{}", "from_ui"), "");
}

TEST(SelfTestRunner, ACoreStoppedDuringARunRestoresFirst) {
    testing::self_test_core device;
    const device_state before = read_state(device);
    ASSERT_EQ(handle_api_request("/run_tests", "{}", "from_ui"), "");
    ASSERT_TRUE(device.wait_for_check("create upload works:1000000", run_limit));
    device.running->stop();
    for (const Json& check : device.checks()) {
        EXPECT_NE(check["label"].string_value(), "tests finished") << "a run stopped half-way does not claim its end";
    }

    device.restart();
    EXPECT_EQ(read_state(device), before);
}

// Files a peer sent under the names the run gives its own files stand where they
// arrived: the run's files take other names, every check passes, and afterwards the
// peer's files are there as they arrived and nothing of the run's is left.
TEST(SelfTestRunner, ARunLeavesFilesAPeerSentUnderItsFileNamesAsTheyArrived) {
    testing::self_test_core device;
    std::map<std::string, std::string> sent;  // path -> bytes
    for (const char* name : {"vandrel0.fakedata", "vandrel1000.fakedata", "vandrel1000-2.fakedata"}) {
        const std::string path = resolve_storage_path(download_target_for_file(name));
        ASSERT_FALSE(path.empty()) << name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << (sent[path] = std::string("sent by a peer as ") + name);
    }
    const device_state before = read_state(device);

    ASSERT_EQ(handle_api_request("/run_tests", "{}", "from_ui"), "");
    ASSERT_TRUE(device.wait_for_check("tests finished", run_limit));
    for (const Json& check : device.checks()) {
        EXPECT_TRUE(check["passed"].bool_value() || !testing::must_pass_here(check))
            << check["category"].string_value() << ": " << check["label"].string_value();
    }
    for (const auto& [path, bytes] : sent) {
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << path;
    }
    EXPECT_EQ(read_state(device), before);
}

// A run the process did not survive leaves only what it noted: the next start puts the
// alias and the config key back and removes the rows and files it made.
TEST(SelfTestRunner, WhatARunCutShortByAKillMadeIsGoneAtTheNextStart) {
    testing::self_test_core device;
    set_alias("My Laptop");
    const device_state before = read_state(device);
    {
        // What a run does before the kill, and no restore: the process is gone.
        self_test_footprint footprint;
        footprint.take_snapshot();
        footprint.note_alias("Test Alias");
        set_alias("Test Alias");
        db_config_set(true, self_test_config_key, "set by the run");
        ASSERT_EQ(self_test_call("/create_device", Json::object{{"id", self_test_device_id},
                                                                {"sys_info", "fake operating system"},
                                                                {"alias", "fake device"}})["status"],
                  "success");
        const std::string own_id = get_userid();
        footprint.note_chat("made-chat", self_test_device_id);
        ASSERT_EQ(self_test_call("/create_chat", Json::object{{"id", "made-chat"},
                                                              {"sender", self_test_device_id},
                                                              {"receiver", own_id},
                                                              {"type", "text"},
                                                              {"data", "hello"}})["status"],
                  "success");
        footprint.note_chat("made-upload", own_id);
        footprint.note_upload("made-upload", own_id);
        const Json files = Json::array{Json::object{{"filename", "a.pdf"}, {"fileurl", "a.pdf"}, {"filesize", "9"}}};
        ASSERT_EQ(self_test_call("/create_upload", Json::object{{"id", "made-upload"},
                                                                {"receiver", self_test_device_id},
                                                                {"sender", own_id},
                                                                {"files", files}})["status"],
                  "success");
        const std::string path = get_local_folder_path() + "vandrel-left.fakedata";
        footprint.note_file(path);
        std::ofstream(path) << "made by the run";
        ASSERT_NE(read_state(device), before);
    }
    device.restart();
    EXPECT_EQ(read_state(device), before);
    EXPECT_TRUE(db_get_device(self_test_device_id).is_null());
}

}  // namespace
}  // namespace vandrel
