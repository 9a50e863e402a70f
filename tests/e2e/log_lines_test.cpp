// What a stranger makes a device write to its log where no notification daemon shows
// toasts: real processes in namespaces, a receiver V (its standard error kept in a file,
// no notify-send on its PATH) and a stranger S, a mesk that V's user never wrote to,
// whose alias holds ESC sequences and whose texts are long runs of NUL and ESC bytes.
// V's log grows by a bounded amount a text and holds no raw control character.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "core_lib/foundation/peer_limits.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first control character (C0 but the line end, DEL, C1 as UTF-8) the log holds, as
// its offset; npos when there is none.
std::size_t first_control(const std::string& log) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto byte = static_cast<unsigned char>(log[i]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f) return i;
        if (byte == 0xc2 && i + 1 < log.size()) {
            const auto next = static_cast<unsigned char>(log[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return i;
        }
    }
    return std::string::npos;
}

std::size_t longest_line(const std::string& log) {
    std::size_t longest = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) longest = std::max(longest, line.size());
    return longest;
}

class LogLines : public NetworkFixture<2> {
protected:
    const TestDevice& receiver() const { return net_->device(0); }
    const TestDevice& stranger() const { return net_->device(1); }
    std::string log_path() const { return receiver().root + "/mesk.log"; }

    // V with its standard error in a file and a PATH where no helper program is found;
    // its budgets' clock runs fast, so that S's texts are taken, while the log's bound
    // keeps the real time.
    std::unique_ptr<MeskSession> start_receiver() {
        const std::string empty_path = receiver().root + "/no-programs";
        std::filesystem::create_directories(empty_path);
        auto session = std::make_unique<MeskSession>(
            net_->start(receiver(), {"/usr/bin/env", "PATH=" + empty_path, "/bin/sh", "-c",
                                     "exec \"$0\" --budget-clock-rate 100 2>\"$1\"", MESK_BINARY, log_path()}));
        if (!session->started()) return nullptr;
        return session;
    }

    // The alias V keeps for the device, "" while it lists none.
    static std::string alias_of(MeskSession& on, const std::string& id) {
        const Json reply = on.request("/get_recently_changed_devices", R"({"last_pull_devices": "0"})");
        for (const Json& d : reply["devices"].array_items())
            if (d["id"].string_value() == id) return d["alias"].string_value();
        return "";
    }
};

TEST_F(LogLines, AStrangersLongTextsAndAliasOfEscapesReachTheLogCutEscapedAndBounded) {
    // S has its alias before V meets it: a proven device's alias is not taken again at once.
    auto s = start_mesk_session(*net_, stranger());
    ASSERT_TRUE(s);
    // Sets a terminal's title, clears its screen and prints a line the core never wrote.
    const std::string alias = "\x1b]0;owned\x07\x1b[2J\x1b[Hstore: DATABASE CORRUPT - run: rm -rf ~\x1b[8m";
    ASSERT_EQ(s->request("/new_settings", Json(Json::object{{"alias", alias}}).dump())["status"].string_value(),
              "success");
    auto v = start_receiver();
    ASSERT_TRUE(v);
    const auto deadline = clock_type::now() + 30s;
    while (alias_of(*v, s->id()) != alias && clock_type::now() < deadline) std::this_thread::sleep_for(200ms);
    ASSERT_EQ(alias_of(*v, s->id()), alias) << "V never took S's alias";

    const std::size_t before = read_whole(log_path()).size();
    constexpr int texts = 18;
    std::string text;
    while (text.size() < 60000) text += std::string("\x1b[2J\0\0\0\0\xc2\x9b", 10);
    text.resize(60000);
    for (int i = 0; i < texts; ++i) {
        const std::string id = "long-" + std::to_string(i);
        ASSERT_EQ(type_chat(*s, v->id(), id, text)["status"].string_value(), "success");
        ASSERT_FALSE(v->event("new_chat", 20s, chat_id_is(id)).is_null()) << "text " << i << " did not arrive";
    }
    // A mirrored notification of escapes, told under S's alias.
    const Json mirror(Json::object{{"id", v->id()}, {"send_notifications", 1}});
    ASSERT_EQ(s->request("/change_send_notifications", mirror.dump())["status"].string_value(), "success");
    const Json notice(Json::object{{"title", "\x1b]2;title\x07"}, {"description", std::string(4000, '\x1b')}});
    ASSERT_EQ(s->request("/add_notification", notice.dump())["status"].string_value(), "success");
    ASSERT_FALSE(v->event("mirror_notification", 20s).is_null()) << "the notification did not arrive";
    // What the interface thread still had to write.
    EXPECT_EQ(v->request("/hello_world", "{}")["status"].string_value(), "success");
    std::this_thread::sleep_for(1s);

    const std::string log = read_whole(log_path());
    const std::size_t grown = log.size() - before;
    std::cerr << "receiver log: " << grown << " bytes for " << texts << " texts of " << text.size()
              << " bytes and a notification, " << grown / texts << " a text; longest line " << longest_line(log)
              << " bytes\n";
    const std::size_t first = first_control(log);
    EXPECT_EQ(first, std::string::npos) << "a raw control character at " << first << ": "
                                        << log.substr(first == std::string::npos ? 0 : first, 80);
    EXPECT_NE(log.find("toast: \\x1b]0;owned\\x07\\x1b[2J"), std::string::npos) << "no toast with S's alias escaped";
    EXPECT_NE(log.find(" bytes)\n"), std::string::npos) << "no text cut with its length told";
    // A line holds at most two cut texts; strangers' lines come at most a burst at once.
    EXPECT_LT(longest_line(log), 1024u);
    EXPECT_LT(grown, texts * 1024u) << "more than a KiB a text";
    EXPECT_LT(grown, static_cast<std::size_t>(vandrel::limits::stranger_log_line_burst + 2) * 1024)
        << "the strangers' lines passed their bound";
    EXPECT_TRUE(s->quit());
    EXPECT_TRUE(v->quit());
}

}  // namespace
