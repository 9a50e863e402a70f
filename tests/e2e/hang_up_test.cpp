// A hang-up is a stop: mesk given SIGHUP (a terminal that closed, a launcher that left
// it stopped in a process group of its own) stops cleanly, says so in its log and names
// no process in its lock file any more. The test network keeps each device in a
// process group of its own, so that the end of whatever launched the tests while a
// device is held stopped never hangs one up.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/mesk_session.h"
#include "tests/e2e/network_fixture.h"
#include "tests/support/test_files.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

// The state letter (R, S, D, T, Z, ...) in a /proc stat file; 0 when there is none.
char state_in(const std::string& stat_path) {
    std::ifstream stat(stat_path);
    std::string text;
    if (!std::getline(stat, text)) return 0;
    const auto end_of_name = text.rfind(") ");
    return end_of_name != std::string::npos && end_of_name + 2 < text.size() ? text[end_of_name + 2] : 0;
}

// The process's state: 'T' only once every one of its threads is stopped (the kernel
// counts a process as stopped when the last thread stops), 0 once it is gone.
char state_of(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    const char state = state_in(folder + "/stat");
    if (state != 'T') return state;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(folder + "/task", error))
        if (state_in(task.path().string() + "/stat") != 'T') return 'R';
    return 'T';
}

// Polls until the process is in one of the states (0: gone); false when 30 s passed first.
bool reaches(pid_t pid, const std::string& states) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (states.find(state_of(pid)) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class HangUp : public NetworkFixture<1> {
protected:
    const TestDevice& device() { return net_->device(0); }
    std::string log_path() { return device().root + "/mesk.log"; }
    std::string lock_text() { return read_file(device().data_folder() + "mesk.lock"); }
};

TEST_F(HangUp, SighupStopsMeskCleanlyAndIsLogged) {
    // Its standard error kept in a file.
    auto mesk = std::make_unique<MeskSession>(
        net_->start(device(), {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", MESK_BINARY, log_path()}));
    ASSERT_TRUE(mesk->started());
    EXPECT_EQ(getpgid(mesk->pid()), mesk->pid()) << "the device shares the test's process group";
    EXPECT_EQ(lock_text(), std::to_string(mesk->pid()) + "\n");
    mesk->process().send_signal(SIGHUP);
    const auto status = mesk->process().wait_exit(20s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << describe_status(*status);
    EXPECT_EQ(lock_text(), "") << "the ended process is still named";
    EXPECT_NE(read_file(log_path()).find("stopping on SIGHUP"), std::string::npos) << read_file(log_path());
}

// The launcher leads a process group with mesk in it, holds mesk stopped and ends: the
// kernel hangs up the group it leaves behind, which has no parent outside it.
TEST_F(HangUp, AMeskLeftStoppedByItsLauncherStopsCleanlyOnTheHangUp) {
    const std::string script = "\"$0\" 2>\"$1\" & echo \"pid $!\"; read stop; kill -STOP $!; read end; exit 0";
    OutputReader launcher(net_->start(device(), {"/bin/sh", "-c", script, MESK_BINARY, log_path()}));
    const auto said = launcher.take_prefixed("pid ", 30s);
    ASSERT_TRUE(said);
    const pid_t mesk = std::stoi(said->substr(4));
    ASSERT_TRUE(launcher.take_line([](const std::string& l) { return l == "event core_started"; }, 60s));
    EXPECT_EQ(lock_text(), std::to_string(mesk) + "\n");

    launcher.process().write_line("stop");
    // The kernel looks for stopped members when the launcher ends.
    ASSERT_TRUE(reaches(mesk, "T")) << "mesk did not stop";
    launcher.process().write_line("end");
    ASSERT_TRUE(launcher.process().wait_exit(20s));
    // Ended: gone, or a zombie its new parent has not reaped.
    const bool ended = reaches(mesk, std::string("Z") + '\0');
    if (!ended) kill(mesk, SIGKILL);
    ASSERT_TRUE(ended) << "mesk was left stopped";
    EXPECT_EQ(lock_text(), "") << "mesk ended without its clean stop";
    EXPECT_NE(read_file(log_path()).find("stopping on SIGHUP"), std::string::npos) << read_file(log_path());
}

}  // namespace
