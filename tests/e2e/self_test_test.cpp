// The self test of a device that listens on every address, alone in its namespace: it
// reaches itself at 127.0.0.1, every check passes, and on that address nothing is open
// to a caller without its secret, nor to a peer. The device it makes up is no peer: a
// host that claims its id gets nothing, and a run cut short by a kill leaves nothing
// after the next start.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "core_lib/foundation/json.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/support/seeded_peer.h"
#include "tests/support/self_test_checks.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// Generous: a sanitizer build moves the 100 MB file many times slower.
constexpr auto run_limit = 600s;
const std::string forbidden = R"({"error_code": "forbidden", "status": "error"})";

class SelfTestInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = TestNetwork::unavailable_reason();
        if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
        net_ = std::make_unique<TestNetwork>(2);
    }

    // Takes the checks of the run up to the one with that label.
    bool take_checks_until(MeskSession& mesk, const std::string& label, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const Json event = mesk.event("append_test", std::max(left, 0ms));
            if (event.is_null()) return false;
            checks_.push_back(event["test"]);
            if (event["test"]["label"].string_value() == label) return true;
        }
    }

    // Runs the self test to its end; every check that must pass here passed.
    void run_to_the_end(MeskSession& mesk) {
        mesk.process().write_line("/run_tests {}");
        ASSERT_TRUE(mesk.take_prefixed("reply /run_tests", 30s));
        ASSERT_TRUE(take_checks_until(mesk, "tests finished", run_limit));
        for (const Json& check : checks_) {
            EXPECT_TRUE(check["passed"].bool_value() || !must_pass_here(check))
                << check["category"].string_value() << ": " << check["label"].string_value();
        }
    }

    std::unique_ptr<TestNetwork> net_;
    std::vector<Json> checks_;
};

// What a user would find of the device: its name, the rows of the tables a run fills,
// the config key it sets, and the files under its folders that a run writes.
struct device_state {
    std::string alias;
    std::vector<std::int64_t> rows;
    std::set<std::string> files;
    bool operator==(const device_state&) const = default;
};

device_state read_state(MeskSession& mesk, const TestDevice& device) {
    device_state state;
    state.alias = mesk.request("/who_am_i", "{}")["alias"].string_value();
    const auto db = open_app_db(device.data_folder());
    for (const char* table : {"devices", "chats", "uploads", "files_to_send", "downloads", "files_to_receive"})
        state.rows.push_back(db->execAndGet(std::string("select count(*) from ") + table).getInt64());
    state.rows.push_back(db->execAndGet("select count(*) from config where config_key = 'test'").getInt64());
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(device.root, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find("vandrel") != std::string::npos || name.find("fakedata") != std::string::npos)
            state.files.insert(it->path().string());
    }
    return state;
}

std::string describe(const device_state& state) {
    std::string text = state.alias + " |";
    for (const std::int64_t rows : state.rows) text += " " + std::to_string(rows);
    for (const std::string& file : state.files) text += " " + file;
    return text;
}

TEST_F(SelfTestInNamespace, ADeviceOnEveryAddressReachesItselfAt127001AndOnlyWithItsSecret) {
    const auto& a = net_->device(0);
    const auto& b = net_->device(1);
    auto mesk = start_mesk_session(*net_, a);
    ASSERT_TRUE(mesk);
    const std::string own_id = mesk->id();

    mesk->process().write_line("/run_tests {}");
    const auto reply = mesk->take_prefixed("reply /run_tests", 30s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "reply /run_tests ");

    std::string code;
    EXPECT_EQ(curl_on(*net_, b, {"-X", "POST", "-d", "{}", "https://" + a.address + ":45001/api/v1/run_tests"}, &code),
              forbidden)
        << "a peer starts no run";

    ASSERT_TRUE(take_checks_until(*mesk, "registered session is active ", 120s));
    EXPECT_EQ(checks_.back()["expected"].string_value(), "127.0.0.1");
    // Another program on the device, on the address the device calls itself at.
    const std::string offer = Json(Json::object{{"id", "made-up"},
                                                {"type", "download"},
                                                {"sender", own_id},
                                                {"receiver", own_id},
                                                {"data", Json::object{{"files", Json::array{}}}}})
                                  .dump();
    for (const std::vector<std::string>& secret :
         {std::vector<std::string>{}, std::vector<std::string>{"-H", "x_mesk_self_call: " + std::string(64, '0')}}) {
        std::vector<std::string> args = {"-X", "POST", "-d", offer, "https://127.0.0.1:45001/api/v1/create_chat"};
        args.insert(args.end(), secret.begin(), secret.end());
        EXPECT_EQ(curl_on(*net_, a, args, &code), R"({"error_code": "forbidden", "id": "made-up", "status": "error"})");
    }

    ASSERT_TRUE(take_checks_until(*mesk, "tests finished", run_limit));
    for (const Json& check : checks_) {
        EXPECT_TRUE(check["passed"].bool_value() || !must_pass_here(check))
            << check["category"].string_value() << ": " << check["label"].string_value() << ": expected "
            << check["expected"].dump() << ", actual " << check["actual"].dump();
    }
    EXPECT_EQ(checks_.size(), 148u);
    EXPECT_TRUE(mesk->quit());
}

// A host that proves the id the self test makes up, with a key of its own, and claims
// it all through a run: it is never called, sent or fetched from, and stays no device
// of this one's.
TEST_F(SelfTestInNamespace, AHostClaimingTheMadeUpDeviceGetsNothingAndStaysAStranger) {
    const auto& a = net_->device(0);
    const auto& x = net_->device(1);
    auto mesk = start_mesk_session(*net_, a);
    ASSERT_TRUE(mesk);
    OutputReader impostor(
        net_->start(x, {MESK_IMPOSTOR_BINARY, "--folder", x.root + "/impostor", "--claim", "fake_device", "--target",
                        a.address, "--receiver", mesk->id(), "--source", x.address, "--every", "300"}));
    ASSERT_TRUE(impostor.take_prefixed("serving", 30s)) << "the host did not listen";
    const auto claims_refused = [&impostor] {
        for (int i = 0; i < 3; ++i) {
            const auto line = impostor.take_prefixed("chat_answer ", 20s);
            ASSERT_TRUE(line) << "the host is stuck";
            EXPECT_EQ(parse_json(line->substr(12))["error_code"].string_value(), "forbidden") << *line;
        }
    };
    claims_refused();
    run_to_the_end(*mesk);
    claims_refused();
    impostor.process().close_input();
    EXPECT_TRUE(impostor.process().wait_exit(30s));
    while (auto line = impostor.take_prefixed("pinged", 0ms)) ADD_FAILURE() << "the host was proven as the device";
    while (auto line = impostor.take_prefixed("chat ", 0ms)) ADD_FAILURE() << "the host was sent: " << *line;
    while (auto line = impostor.take_prefixed("request ", 0ms)) ADD_FAILURE() << "the host was asked: " << *line;
    EXPECT_EQ(mesk->peers().count("fake_device"), 0u);
    EXPECT_TRUE(mesk->quit());
    const auto db = open_app_db(a.data_folder());
    EXPECT_EQ(db->execAndGet("select count(*) from devices where id = 'fake_device'").getInt64(), 0);
    EXPECT_EQ(db->execAndGet("select count(*) from devices where known <> 0").getInt64(), 0);
}

// The program is killed while a run sends itself its files: the next start puts the
// device back as it was before the run.
TEST_F(SelfTestInNamespace, ARunCutShortByAKillLeavesNothingAfterTheNextStart) {
    const auto& a = net_->device(0);
    auto mesk = start_mesk_session(*net_, a);
    ASSERT_TRUE(mesk);
    ASSERT_EQ(mesk->request("/new_settings", R"({"alias": "My Laptop"})")["status"].string_value(), "success");
    const device_state before = read_state(*mesk, a);
    ASSERT_EQ(before.alias, "My Laptop");

    mesk->process().write_line("/run_tests {}");
    ASSERT_TRUE(mesk->take_prefixed("reply /run_tests", 30s));
    ASSERT_TRUE(take_checks_until(*mesk, "create upload works:100000000", run_limit));
    mesk->process().send_signal(SIGKILL);
    ASSERT_TRUE(mesk->process().wait_exit(20s));
    mesk.reset();

    mesk = start_mesk_session(*net_, a);
    ASSERT_TRUE(mesk);
    const device_state after = read_state(*mesk, a);
    EXPECT_EQ(after, before) << describe(after) << " where " << describe(before) << " was";
    EXPECT_EQ(mesk->peers().count("fake_device"), 0u);
    EXPECT_TRUE(mesk->quit());
}

}  // namespace
