// Runs the built mesk program as a user would: through its standard input and output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core_lib/foundation/json.h"
#include "host/host_protocol.h"
#include "tests/support/child_process.h"
#include "tests/support/net_test_support.h"
#include "tests/support/output_lines.h"
#include "tests/support/seeded_peer.h"
#include "tests/support/test_images.h"

namespace fs = std::filesystem;
using vandrel::Json;
using vandrel::testing::ChildProcess;
using vandrel::testing::OutputLines;
using namespace std::chrono_literals;

namespace {

// A loopback address of this test's own (127.x.y.z), so that tests running side by
// side, and whatever else runs on this machine, never share a port.
// The largest resident memory of the process so far, in KiB; 0 when it cannot be read.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

std::string own_loopback_address() {
    std::mt19937 draw(std::random_device{}());
    std::uniform_int_distribution<int> octet(1, 254);
    return "127." + std::to_string(octet(draw)) + "." + std::to_string(octet(draw)) + "." + std::to_string(octet(draw));
}

class MeskProgram : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mesk-host-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

    // mesk bound to this test's address, its servers checked once it has started.
    std::unique_ptr<ChildProcess> start() {
        auto child = start_bound(address_, root_);
        EXPECT_TRUE(answers_peers(address_)) << "the REST server is not serving on " << address_;
        return child;
    }

    // An HTTPS request to the REST server at the address answers.
    static bool answers_peers(const std::string& address) {
        vandrel::test::test_connection connection(45001, true, address);
        if (!connection.connected()) return false;
        auto reply = connection.request("POST", "/api/v1/hello_world", "{}");
        return reply.ok && reply.body == R"({"status": "success"})";
    }

    // The environment of a mesk whose folders are all under `root`.
    static std::vector<std::string> environment_under(const std::string& root) {
        return vandrel::testing::environment_with({
            "HOME=" + root + "/home",
            "XDG_DATA_HOME=" + root + "/data",
            "XDG_CACHE_HOME=" + root + "/cache",
            "XDG_CONFIG_HOME=" + root + "/config",
            "DISPLAY=",
            "WAYLAND_DISPLAY=",
        });
    }

    std::unique_ptr<ChildProcess> start_bound(const std::string& address, const std::string& root) {
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{MESK_BINARY, "--bind", address},
                                                    environment_under(root));
        startup_lines.clear();
        EXPECT_TRUE(child->wait_for_line("event core_started", 60s, &startup_lines)) << "no core_started";
        return child;
    }

    // The message of the "service_not_started" event of the service among the lines
    // before "core_started"; nothing when there was none.
    std::optional<std::string> not_started(const std::string& service) const {
        for (const auto& line : startup_lines) {
            if (line.rfind("event ", 0) != 0) continue;
            const Json event = OutputLines::parse(line.substr(6));
            if (event["action"].string_value() == "service_not_started" && event["service"].string_value() == service)
                return event["message"].string_value();
        }
        return std::nullopt;
    }

    // Sends a request and returns its parsed reply.
    Json request(ChildProcess& child, const std::string& endpoint, const std::string& body) {
        child.write_line(endpoint + " " + body);
        auto line = child.wait_for_line("reply " + endpoint + " ", 30s);
        EXPECT_TRUE(line) << "no reply to " << endpoint;
        if (!line) return Json();
        std::string err;
        Json reply = Json::parse(line->substr(std::string("reply " + endpoint + " ").size()), err);
        EXPECT_TRUE(err.empty()) << *line;
        return reply;
    }

    std::string data_folder() const { return root_ + "/data/mesk/Data/"; }

    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string root_;
    const std::string address_ = own_loopback_address();
    const std::string peer_ = std::string(64, 'b');  // a peer seeded where a test needs one
    std::vector<std::string> startup_lines;          // of the last start, before "core_started"
};

TEST_F(MeskProgram, AnswersRequestsAndQuits) {
    auto mesk = start();
    Json me = request(*mesk, "/who_am_i", "{}");
    EXPECT_EQ(me["status"].string_value(), "success");
    EXPECT_EQ(me["device_id"].string_value().size(), 64u);
    EXPECT_FALSE(me["alias"].string_value().empty());
    EXPECT_EQ(me["sys_info"].string_value().rfind("linux/", 0), 0u) << me.dump();

    Json unknown = request(*mesk, "/no_such_endpoint", "{}");
    EXPECT_EQ(unknown.dump(),
              "{\"endpoint\": \"/no_such_endpoint\", \"error_code\": \"unknown_endpoint\", \"status\": \"error\"}");

    mesk->write_line(":quit");
    auto status = mesk->wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST_F(MeskProgram, KeepsItsIdentityAndCertificateAcrossStarts) {
    std::string first_id;
    {
        auto mesk = start();
        first_id = request(*mesk, "/who_am_i", "{}")["device_id"].string_value();
        mesk->send_signal(SIGTERM);
        auto status = mesk->wait_exit(20s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status));
    }
    const char* names[] = {"vandrel.pem", "key.pem", "cert.pem"};
    std::map<std::string, std::string> before;
    for (const char* name : names) {
        before[name] = read_file(data_folder() + name);
        EXPECT_FALSE(before[name].empty()) << name;
    }
    {
        auto mesk = start();
        EXPECT_EQ(request(*mesk, "/who_am_i", "{}")["device_id"].string_value(), first_id);
        mesk->send_signal(SIGINT);
        ASSERT_TRUE(mesk->wait_exit(20s));
    }
    for (const char* name : names) EXPECT_EQ(read_file(data_folder() + name), before[name]) << name;
}

TEST_F(MeskProgram, RunsOnAfterInputEnds) {
    auto mesk = start();
    mesk->write_line("/who_am_i {}");
    ASSERT_TRUE(mesk->wait_for_line("reply /who_am_i ", 30s));
    mesk->close_input();
    EXPECT_FALSE(mesk->wait_exit(1s)) << "ended with its input";
    mesk->send_signal(SIGTERM);
    EXPECT_TRUE(mesk->wait_exit(20s));
}

TEST_F(MeskProgram, AServerThatCannotListenIsReportedAndTheRestGoesOn) {
    auto first = start();
    char pattern[] = "/tmp/mesk-host-XXXXXX";
    const std::string second_root = mkdtemp(pattern);
    // The same address: its ports are taken by the first.
    auto second = start_bound(address_, second_root);
    EXPECT_EQ(not_started("rest server").value_or("").rfind("could not bind to local host", 0), 0u) << "no report";
    EXPECT_TRUE(not_started("thumbnail server")) << "no report";
    // An interface can parse every event but the one plain "core_started".
    for (const auto& line : startup_lines) {
        if (line.rfind("event ", 0) != 0) continue;
        std::string error;
        vandrel::Json::parse(line.substr(6), error);
        EXPECT_TRUE(error.empty()) << line;
    }
    EXPECT_EQ(request(*second, "/who_am_i", "{}")["status"].string_value(), "success");
    EXPECT_TRUE(answers_peers(address_)) << "the first one still serves";
    second->write_line(":quit");
    EXPECT_TRUE(second->wait_exit(20s));
    first->write_line(":quit");
    EXPECT_TRUE(first->wait_exit(20s));
    fs::remove_all(second_root);
}

TEST_F(MeskProgram, AcceptedFolderPicksTakeQuotedPathsWithBlanks) {
    const std::string first = root_ + "/my photos";
    const std::string second = root_ + "/old  scans";
    fs::create_directories(first);
    fs::create_directories(second);
    auto mesk = start();
    OutputLines out(*mesk);
    mesk->write_line(":pick-accepted-folder '" + first + "'");
    EXPECT_EQ(out.reply("/add_accepted_folder")["status"].string_value(), "success");
    mesk->write_line(":pick-accepted-folder " + root_ + "/old\\ \\ scans");
    EXPECT_EQ(out.reply("/add_accepted_folder")["status"].string_value(), "success");

    // Each folder is added after its reply; start-up sends "device_updated" of its own, so
    // the list is asked for until both are in it.
    const auto both_listed = [&](const std::vector<std::string>& listed) {
        for (const auto& folder : {first, second}) {
            if (std::find(listed.begin(), listed.end(), fs::canonical(folder).string()) == listed.end()) return false;
        }
        return true;
    };
    std::vector<std::string> listed;
    for (int i = 0; i < 300 && !both_listed(listed); ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        mesk->write_line("/accepted_folders {}");
        const Json folders = out.reply("/accepted_folders");
        listed.clear();
        for (const auto& folder : folders["folders"].array_items()) listed.push_back(folder["path"].string_value());
    }
    for (const auto& folder : {first, second})
        EXPECT_NE(std::find(listed.begin(), listed.end(), fs::canonical(folder).string()), listed.end()) << folder;
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

TEST_F(MeskProgram, ACategoryFolderPickAnswersTheFolderDialogAndNotALaterFilesPick) {
    const std::string folder = root_ + "/send/trip";
    const std::string file = root_ + "/share/note.txt";
    fs::create_directories(folder);
    fs::create_directories(root_ + "/share");
    std::ofstream(folder + "/a.txt") << "a";
    std::ofstream(file) << "b";
    vandrel::testing::seed_peer(data_folder(), peer_, "Peer", "127.0.0.1");
    auto mesk = start();
    OutputLines out(*mesk);

    mesk->write_line(":pick-category {\"type\": \"folder\", \"to\": \"" + peer_ + "\"} " + folder);
    EXPECT_EQ(out.reply(":pick-category")["status"].string_value(), "success");
    Json loading = out.event("feedback_for_peer");
    EXPECT_EQ(loading["feedback"].string_value(), "loading folder trip") << loading.dump();
    EXPECT_EQ(loading["peer_id"].string_value(), peer_);

    // A later files pick is not answered by the folder: it shares the file.
    mesk->write_line(":pick-accepted-folder " + root_ + "/share");
    EXPECT_EQ(out.reply("/add_accepted_folder")["status"].string_value(), "success");
    // The folder is added after its reply.
    bool listed = false;
    for (int i = 0; i < 100 && !listed; ++i) {
        if (i > 0) std::this_thread::sleep_for(100ms);
        mesk->write_line("/accepted_folders {}");
        const Json folders = out.reply("/accepted_folders");
        for (const auto& f : folders["folders"].array_items())
            listed |= f["path"].string_value() == fs::canonical(root_ + "/share").string();
    }
    ASSERT_TRUE(listed);
    mesk->write_line(":pick-files " + file);
    EXPECT_EQ(out.reply(":pick-files")["status"].string_value(), "success");
    EXPECT_FALSE(out.event("shared_files_updated").is_null());
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// A folder granted on one line holds for the pick on the next, though the core grants
// it after its reply.
TEST_F(MeskProgram, AFilesPickRightAfterTheGrantOfItsFolderIsTaken) {
    fs::create_directories(root_ + "/share");
    std::ofstream(root_ + "/share/note.txt") << "n";
    auto mesk = start();
    OutputLines out(*mesk);
    mesk->write_line(":pick-accepted-folder " + root_ + "/share\n:pick-files " + root_ + "/share/note.txt");
    EXPECT_EQ(out.reply("/add_accepted_folder")["status"].string_value(), "success");
    const Json picked = out.reply(":pick-files");
    EXPECT_EQ(picked["status"].string_value(), "success") << picked.dump();
    EXPECT_FALSE(out.event("shared_files_updated").is_null());
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// Each line the host refuses is answered on standard output, under its endpoint or
// command, and goes no further.
TEST_F(MeskProgram, RefusedLinesAreAnsweredOnStandardOutputAndGoNoFurther) {
    fs::create_directories(root_ + "/share");
    fs::create_directories(root_ + "/empty/inner");
    std::ofstream(root_ + "/share/note.txt") << "n";
    std::ofstream(root_ + "/share/note.png") << "not a picture";
    // A picture under a name the image dialog does not offer.
    ASSERT_TRUE(vandrel::testing::write_test_image(root_ + "/share/face.png", 40, 30));
    fs::rename(root_ + "/share/face.png", root_ + "/share/face.bin");
    const std::string unknown_peer(64, 'c');
    struct refused_line {
        std::string line;
        std::string reply_to;
        std::string code;
    };
    const std::vector<refused_line> cases = {
        {"/who_am_i {bad json", "/who_am_i", "invalid_json"},
        {R"(/create_chat {"id": "x", "message": "unterminated)", "/create_chat", "invalid_json"},
        {"/hello_world not json at all", "/hello_world", "invalid_json"},
        {":no-such-command x", ":no-such-command", "unknown_command"},
        {":pick-files", ":pick-files", "invalid_arguments"},
        {":pick-files '" + root_ + "/unterminated", ":pick-files", "invalid_arguments"},
        {":pick-files \"\"", ":pick-files", "empty_path"},
        {":pick-files " + root_ + "/share/missing.txt", ":pick-files", "no_such_path"},
        {":pick-files " + root_ + "/share/note.txt", ":pick-files", "folder_not_accepted"},
        {":pick-folder " + unknown_peer + " " + root_ + "/share", ":pick-folder", "unknown_peer"},
        {":pick-folder " + peer_ + " " + root_ + "/share/note.txt", ":pick-folder", "not_a_folder"},
        // A pick that names no file to send.
        {":pick-folder " + peer_ + " " + root_ + "/empty", ":pick-folder", "not_found"},
        {":pick-category {\"type\": \"folder\", \"to\": \"" + peer_ + "\"} " + root_ + "/empty", ":pick-category",
         "not_found"},
        {":pick-category {\"type\": \"photos\", \"to\": \"" + peer_ + "\"}", ":pick-category", "invalid_arguments"},
        {":pick-category {\"type\": \"photos\", \"to\": \"" + unknown_peer + "\"} " + root_ + "/share/note.txt",
         ":pick-category", "unknown_peer"},
        {":pick-image " + root_ + "/share/missing.jpg", ":pick-image", "no_such_path"},
        {":pick-image " + root_ + "/share", ":pick-image", "not_a_file"},
        {":pick-image " + root_ + "/share/note.txt", ":pick-image", "not_a_picture"},
        {":pick-image " + root_ + "/share/note.png", ":pick-image", "not_a_picture"},
        {":pick-image " + root_ + "/share/face.bin", ":pick-image", "not_a_picture"},
        {":pick-accepted-folder " + root_ + "/missing", ":pick-accepted-folder", "no_such_path"},
        {":pick-accepted-folder " + root_ + "/share/note.txt", ":pick-accepted-folder", "not_a_folder"},
    };
    vandrel::testing::seed_peer(data_folder(), peer_, "Peer", "127.0.0.1");
    auto mesk = start();
    OutputLines out(*mesk);
    for (const auto& c : cases) {
        mesk->write_line(c.line);
        const Json reply = out.reply(c.reply_to);
        EXPECT_EQ(reply["status"].string_value(), "error") << c.line;
        EXPECT_EQ(reply["error_code"].string_value(), c.code) << c.line << " -> " << reply.dump();
        EXPECT_FALSE(reply["message"].string_value().empty()) << c.line;
    }
    // Nothing reached the core: no second reply to a refused request, and no folder was
    // accepted.
    const auto core_reply = out.take(
        [](const std::string& l) {
            for (const char* prefix : {"reply /who_am_i ", "reply /create_chat ", "reply /hello_world "})
                if (l.rfind(prefix, 0) == 0) return true;
            return false;
        },
        2s);
    EXPECT_FALSE(core_reply) << *core_reply;
    for (const std::string endpoint : {"/who_am_i", "/hello_world"}) {
        mesk->write_line(endpoint + " {}");
        EXPECT_EQ(out.reply(endpoint)["status"].string_value(), "success") << endpoint;
    }
    mesk->write_line("/get_avatar {}");
    EXPECT_EQ(out.reply("/get_avatar")["avatar"].string_value(), "") << "no refused image became the avatar";
    mesk->write_line("/accepted_folders {}");
    const Json accepted = out.reply("/accepted_folders");
    for (const auto& folder : accepted["folders"].array_items()) {
        const std::string& path = folder["path"].string_value();
        EXPECT_TRUE(path.rfind(root_ + "/share", 0) != 0 && path.rfind(root_ + "/missing", 0) != 0) << path;
    }
    EXPECT_FALSE(
        out.take([](const std::string& l) { return l.find("shared_files_updated") != std::string::npos; }, 1s));
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// A picture the image dialog offers becomes the avatar, whatever its letter case.
TEST_F(MeskProgram, APictureBecomesTheAvatar) {
    fs::create_directories(root_ + "/Pictures");
    ASSERT_TRUE(vandrel::testing::write_test_image(root_ + "/Pictures/face.png", 40, 30));
    fs::rename(root_ + "/Pictures/face.png", root_ + "/Pictures/face.PNG");
    auto mesk = start();
    OutputLines out(*mesk);
    mesk->write_line(":pick-image " + root_ + "/Pictures/face.PNG");
    const Json picked = out.reply(":pick-image");
    EXPECT_EQ(picked["status"].string_value(), "success") << picked.dump();
    // Made on a background job after the reply.
    std::string avatar;
    for (const auto end = std::chrono::steady_clock::now() + 20s; avatar.empty();) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << "the picture did not become the avatar";
        mesk->write_line("/get_avatar {}");
        avatar = out.reply("/get_avatar")["avatar"].string_value();
        if (avatar.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(avatar.rfind("data:image/jpeg;base64,", 0), 0u);
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// top -H, perf and gdb tell the loops apart: every thread the program starts has a name
// of its own; only the main thread keeps the program's.
TEST_F(MeskProgram, EveryThreadItStartsIsNamed) {
    auto mesk = start();
    OutputLines out(*mesk);
    mesk->write_line("/who_am_i {}");
    ASSERT_EQ(out.reply("/who_am_i")["status"].string_value(), "success");
    // The thread sanitizer's own thread keeps the program's name too.
#if defined(__SANITIZE_THREAD__)
    constexpr std::size_t unnamed = 2;
#else
    constexpr std::size_t unnamed = 1;
#endif
    const std::vector<std::string> expected_names = {
        "mesk-input",     "mesk-resend",     "mesk-netwatch",   "mesk-events",   "mesk-announce",
        "mesk-refresh",   "mesk-discovery",  "mesk-mirror",     "mesk-download", "mesk-rest-io-1",
        "mesk-rest-wk-1", "mesk-thumb-io-1", "mesk-thumb-wk-1", "mesk-web-io-1", "mesk-api-1",
        "mesk-chat-1",    "mesk-jobs-1",     "mesk-proof-1",    "mesk-deliver-1"};
    const fs::path tasks = "/proc/" + std::to_string(mesk->pid()) + "/task";
    auto read_names = [&tasks] {
        std::multiset<std::string> found;
        for (const auto& task : fs::directory_iterator(tasks)) {
            std::string name = read_file((task.path() / "comm").string());
            if (!name.empty() && name.back() == '\n') name.pop_back();
            found.insert(name);
        }
        return found;
    };
    // Servers and loops start beside the first answer, and each thread names itself once
    // it runs, holding the name of the thread that started it until then (the download
    // thread starts its writers): the names are read once every one of them is up.
    std::multiset<std::string> names = read_names();
    const auto settled = [&] {
        return names.count("mesk") == unnamed && std::all_of(expected_names.begin(), expected_names.end(),
                                                             [&](const std::string& n) { return names.count(n) == 1; });
    };
    for (int i = 0; i < 200 && !settled(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        names = read_names();
    }
    std::string listed;
    for (const auto& name : names) {
        EXPECT_LE(name.size(), 15u) << name;
        listed += name + " ";
    }
    EXPECT_EQ(names.count("mesk"), unnamed) << "threads without a name of their own: " << listed;
    for (const std::string& expected : expected_names)
        EXPECT_EQ(names.count(expected), 1u) << expected << " in " << listed;
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

TEST_F(MeskProgram, ASecondMeskOnTheSameDataFolderSaysSoAndEndsBeforeItStarts) {
    auto first = start();
    const std::string id = request(*first, "/who_am_i", "{}")["device_id"].string_value();
    ASSERT_EQ(id.size(), 64u);
    // The lock file names its holder: the process to stop.
    const std::string holder = std::to_string(first->pid()) + "\n";
    EXPECT_EQ(read_file(data_folder() + "mesk.lock"), holder);

    // Another address, so that only the folder is shared; both output streams read.
    ChildProcess second({"/bin/sh", "-c", "exec \"$0\" --bind \"$1\" 2>&1", MESK_BINARY, own_loopback_address()},
                        environment_under(root_));
    std::vector<std::string> lines;
    while (auto line = second.read_line(30s)) lines.push_back(*line);
    const auto status = second.wait_exit(20s);
    ASSERT_TRUE(status) << "the second one runs on";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0);
    const std::string said = "another mesk is already using " + data_folder();
    EXPECT_NE(std::find(lines.begin(), lines.end(), said), lines.end()) << "not said: " << said;
    for (const auto& line : lines) EXPECT_NE(line.rfind("event ", 0), 0u) << "it started: " << line;

    EXPECT_EQ(request(*first, "/who_am_i", "{}")["device_id"].string_value(), id) << "the first one was disturbed";
    EXPECT_EQ(read_file(data_folder() + "mesk.lock"), holder) << "the second one took the pid file";
    // A process that dies holds nothing: the next one starts on the folder.
    first->send_signal(SIGKILL);
    ASSERT_TRUE(first->wait_exit(20s));
    auto third = start();
    EXPECT_EQ(request(*third, "/who_am_i", "{}")["device_id"].string_value(), id);
    EXPECT_EQ(read_file(data_folder() + "mesk.lock"), std::to_string(third->pid()) + "\n");
    third->write_line(":quit");
    EXPECT_TRUE(third->wait_exit(20s));
}

// A line past the longest request is refused by its beginning and the rest of it passed
// over unkept: the next line is answered, and the process never holds the line.
TEST_F(MeskProgram, ALineTooLongIsRefusedAndTheNextLineIsServed) {
    auto mesk = start();
    OutputLines out(*mesk);
    mesk->write_line("/who_am_i {}");
    ASSERT_EQ(out.reply("/who_am_i")["status"].string_value(), "success");
    const long peak_before = peak_kib(mesk->pid());

    const std::size_t line_bytes = std::size_t{64} * 1024 * 1024;
    const std::string head = "#big /hello_world {\"x\": \"";
    std::string lines = head + std::string(line_bytes - head.size() - 2, 'x') + "\"}\n#next /who_am_i {}";
    std::thread writer([&] { mesk->write_line(lines); });
    const Json refused = out.reply("#big /hello_world");
    const Json next = out.reply("#next /who_am_i");
    writer.join();
    EXPECT_EQ(refused["error_code"].string_value(), "line_too_long") << refused.dump();
    EXPECT_NE(refused["message"].string_value().find(std::to_string(vandrel::host::max_line_bytes)), std::string::npos);
    EXPECT_EQ(next["status"].string_value(), "success") << next.dump();
    // No piece of the long line was read as a line of its own.
    const auto stray = out.take([](const std::string& l) { return l.rfind("reply ", 0) == 0; }, 1s);
    EXPECT_FALSE(stray) << stray->substr(0, 200);
    std::cout << "the largest resident memory grew by " << peak_kib(mesk->pid()) - peak_before << " KiB\n";
#ifndef MESK_SANITIZED
    EXPECT_LT(peak_kib(mesk->pid()) - peak_before, static_cast<long>(line_bytes / 1024)) << "the process held the line";
#endif

    // A line at the bound is a request as any other.
    const std::string at_bound_head = "/hello_world {\"x\": \"";
    mesk->write_line(at_bound_head + std::string(vandrel::host::max_line_bytes - at_bound_head.size() - 2, 'x') +
                     "\"}\r");
    EXPECT_EQ(out.reply("/hello_world").dump(), "{\"status\": \"success\"}");
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// Requests sent without waiting run at once and are answered in any order; each reply
// carries its line's tag, so every one is matched to its line.
TEST_F(MeskProgram, TaggedRepliesAreMatchedToTheirLinesWhenSentWithoutWaiting) {
    vandrel::testing::seed_peer(data_folder(), peer_, "Peer", own_loopback_address());
    auto mesk = start();
    OutputLines out(*mesk);
    const std::string me = request(*mesk, "/who_am_i", "{}")["device_id"].string_value();
    ASSERT_EQ(me.size(), 64u);

    constexpr int chats = 300;
    const auto chat_id = [](int i) { return "pipe-" + std::to_string(i); };
    const auto info_line = [&](const std::string& tag, int i) {
        return "#" + tag + " /chat_info " + Json(Json::object{{"id", chat_id(i)}}).dump() + "\n";
    };
    std::string batch;
    for (int i = 0; i < chats; ++i) {
        batch += "#c" + std::to_string(i) + " /create_chat " +
                 Json(Json::object{{"id", chat_id(i)},
                                   {"sender", me},
                                   {"receiver", peer_},
                                   {"type", "text"},
                                   {"data", "hello " + std::to_string(i)}})
                     .dump() +
                 "\n";
        batch += info_line("i" + std::to_string(i), i);
    }
    // A host line and a refused line among them.
    batch += "#p :pick-files '" + root_ + "/missing.txt'\n#q /who_am_i {bad\n#bad!tag /who_am_i {}";
    std::thread writer([&] { mesk->write_line(batch); });

    // "reply #TAG NAME TEXT", by tag; untagged replies apart.
    struct reply {
        std::string name;
        Json body;
    };
    std::map<std::string, reply> by_tag;
    std::vector<std::string> untagged;
    std::vector<std::string> order;
    const std::size_t expected = 2 * chats + 3;
    while (by_tag.size() + untagged.size() < expected) {
        const auto line = out.take([](const std::string& l) { return l.rfind("reply ", 0) == 0; }, 60s);
        if (!line) break;
        if (line->rfind("reply #", 0) != 0) {
            untagged.push_back(*line);
            continue;
        }
        const auto tag_end = line->find(' ', 7);
        const auto name_end = line->find(' ', tag_end + 1);
        ASSERT_NE(name_end, std::string::npos) << *line;
        const std::string tag = line->substr(7, tag_end - 7);
        EXPECT_FALSE(by_tag.count(tag)) << "two replies to #" << tag;
        by_tag[tag] = {line->substr(tag_end + 1, name_end - tag_end - 1),
                       OutputLines::parse(line->substr(name_end + 1))};
        order.push_back(tag);
    }
    writer.join();
    ASSERT_EQ(by_tag.size() + untagged.size(), expected);

    int answered_before_stored = 0;
    for (int i = 0; i < chats; ++i) {
        const reply& created = by_tag["c" + std::to_string(i)];
        EXPECT_EQ(created.name, "/create_chat");
        EXPECT_EQ(created.body.dump(), "{\"id\": \"" + chat_id(i) + "\", \"status\": \"success\"}");
        // Asked at once, a chat is found or not yet; what is found is that line's chat.
        const reply& info = by_tag["i" + std::to_string(i)];
        EXPECT_EQ(info.name, "/chat_info");
        if (info.body["error_code"].string_value() == "not_found") {
            ++answered_before_stored;
            continue;
        }
        EXPECT_EQ(info.body["id"].string_value(), chat_id(i)) << info.body.dump();
        EXPECT_EQ(info.body["data"].string_value(), "hello " + std::to_string(i)) << info.body.dump();
    }
    std::cout << answered_before_stored << " of " << chats << " chats were asked for before they were stored\n";
    EXPECT_EQ(by_tag["p"].name, ":pick-files");
    EXPECT_EQ(by_tag["p"].body["error_code"].string_value(), "no_such_path");
    EXPECT_EQ(by_tag["q"].name, "/who_am_i");
    EXPECT_EQ(by_tag["q"].body["error_code"].string_value(), "invalid_json");
    ASSERT_EQ(untagged.size(), 1u);
    EXPECT_EQ(untagged[0].rfind("reply /who_am_i {\"error_code\": \"invalid_tag\"", 0), 0u) << untagged[0];

    // Once stored, every chat is found under its own tag, asked in one write as well.
    std::string again;
    for (int i = chats - 1; i >= 0; --i) again += info_line("again" + std::to_string(i), i);
    again.pop_back();
    mesk->write_line(again);
    for (int i = 0; i < chats; ++i) {
        const Json info = out.reply("#again" + std::to_string(i) + " /chat_info");
        EXPECT_EQ(info["data"].string_value(), "hello " + std::to_string(i)) << info.dump();
    }
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// A chat text or a request name that holds characters some readers end a line at, or a
// terminal takes as a command, comes back on one line each: the text, inside JSON, reads
// back as it was written; the name outside it shows U+FFFD in their place.
TEST_F(MeskProgram, TextsAndNamesOfAnyCharacterComeBackOnOneLineEach) {
    vandrel::testing::seed_peer(data_folder(), peer_, "Peer", own_loopback_address());
    auto mesk = start();
    OutputLines out(*mesk);
    const std::string me = request(*mesk, "/who_am_i", "{}")["device_id"].string_value();
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string characters[] = {"\u0085", "\u2028", "\u2029", "\u009b", "\x7f", "\x1b"};
    const auto one_line = [&](const std::string& prefix) {
        const auto line = out.take([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 30s);
        EXPECT_TRUE(line) << "no line " << prefix;
        if (!line) return Json();
        EXPECT_TRUE(vandrel::testing::is_one_utf8_line(*line)) << *line;
        return OutputLines::parse(line->substr(line->find('{')));
    };
    for (std::size_t i = 0; i < std::size(characters); ++i) {
        const std::string id = "odd-" + std::to_string(i);
        const std::string text = "a" + characters[i] + "b" + characters[i];
        const Json chat =
            Json::object{{"id", id}, {"sender", me}, {"receiver", peer_}, {"type", "text"}, {"data", text}};
        mesk->write_line("/create_chat " + chat.dump());
        EXPECT_EQ(one_line("reply /create_chat ")["status"].string_value(), "success") << i;
        const Json told = one_line("event {\"action\": \"new_chat\"");
        EXPECT_EQ(told["info"]["data"].string_value(), text) << i;
        mesk->write_line("/chat_info " + Json(Json::object{{"id", id}}).dump());
        EXPECT_EQ(one_line("reply /chat_info ")["data"].string_value(), text) << i;
        // The name echoed before the reply, and inside it.
        mesk->write_line("/x" + characters[i] + "y {}");
        EXPECT_EQ(one_line("reply /x" + fffd + "y ")["endpoint"].string_value(), "/x" + characters[i] + "y") << i;
    }
    mesk->write_line(":quit");
    EXPECT_TRUE(mesk->wait_exit(20s));
}

// The lock file names its holder while it runs, and no process once it has ended, by
// any of the ways it ends cleanly.
TEST_F(MeskProgram, TheLockFileNamesAProcessOnlyWhileItRuns) {
    const std::string lock = data_folder() + "mesk.lock";
    const std::vector<std::pair<std::string, std::function<void(ChildProcess&)>>> ends = {
        {":quit", [](ChildProcess& mesk) { mesk.write_line(":quit"); }},
        {"SIGTERM", [](ChildProcess& mesk) { mesk.send_signal(SIGTERM); }},
        {"SIGINT", [](ChildProcess& mesk) { mesk.send_signal(SIGINT); }},
        {"SIGHUP", [](ChildProcess& mesk) { mesk.send_signal(SIGHUP); }},
    };
    for (const auto& [how, end] : ends) {
        SCOPED_TRACE(how);
        auto mesk = start();
        EXPECT_EQ(read_file(lock), std::to_string(mesk->pid()) + "\n");
        end(*mesk);
        const auto status = mesk->wait_exit(20s);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        EXPECT_TRUE(fs::exists(lock));
        EXPECT_EQ(read_file(lock), "") << "the ended process is still named";
    }
}

TEST_F(MeskProgram, RefusesOptionsItDoesNotKnow) {
    ChildProcess child({MESK_BINARY, "--bind"}, vandrel::testing::environment_with({"HOME=" + root_}));
    auto status = child.wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 2);
}

}  // namespace
