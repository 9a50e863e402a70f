// mesk: plays the application. Reads request and command lines on standard input,
// writes "reply ..." and "event ..." lines on standard output, and runs until ":quit",
// SIGINT, SIGTERM or SIGHUP (a terminal that closed, a process group left behind with it
// stopped); then it stops the core and returns. The end of its input ends nothing.
// Everything for people goes to standard error.
//   mesk [--bind ADDRESS] [--budget-clock-rate N]
// --bind: every server listens on that IP address only and peers are called from it,
// so that several devices can run on one machine (each on a loopback address); the
// interface's thumbnail server stays on loopback whatever the address.
// --budget-clock-rate: N seconds of the peers' budgets (and of the new ids an address may
// bring) pass in one second (1 to 10^6), for tests that stand minutes in for weeks.
#include <pthread.h>
#include <signal.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "MeskRuntimeComponent/data_folder_lock.h"
#include "MeskRuntimeComponent/dispatcher.h"
#include "MeskRuntimeComponent/hotspot.h"
#include "MeskRuntimeComponent/keep_awake.h"
#include "MeskRuntimeComponent/linux_platform_services.h"
#include "MeskRuntimeComponent/mesk_plugin_rt.h"
#include "MeskRuntimeComponent/network_manager_hotspot.h"
#include "MeskRuntimeComponent/pickers.h"
#include "core_lib/foundation/json.h"
#include "core_lib/foundation/log.h"
#include "core_lib/net/base/net_config.h"
#include "core_lib/store/config.h"
#include "host/host_checks.h"
#include "host/host_input.h"
#include "host/host_pickers.h"
#include "host/host_protocol.h"

using MeskRuntimeComponent::MeskPluginRT;
using namespace vandrel;

namespace {

// Only the main thread writes standard output, so lines never interleave.
void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The name of a signal that stops the program, for the log.
std::string stop_signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

// How long a pick's check waits for the folders granted on the lines before it.
constexpr std::chrono::seconds accepted_folder_patience{5};

// Hands the request to the core; its reply comes out as a "reply" line with the line's tag.
void send_request(const host::command& cmd) {
    MeskPluginRT::Instance()->ApiRequest(cmd.endpoint, cmd.body,
                                         [tag = cmd.tag, endpoint = cmd.endpoint](const std::string& reply) {
                                             print_line(host::reply_line(tag, endpoint, reply));
                                         });
}

void run_command(const host::command& cmd, const std::shared_ptr<Dispatcher>& ui,
                 const std::shared_ptr<host::HostPickers>& pickers) {
    // Queued first: most dialogs open within the call below.
    if (cmd.answers) pickers->answer(*cmd.answers, cmd.paths);
    auto instance = MeskPluginRT::Instance();
    switch (cmd.kind) {
        case host::command_kind::empty:
            break;
        case host::command_kind::invalid:
            print_line(host::error_reply(cmd));
            return;
        case host::command_kind::quit:
            ui->stop();
            break;
        case host::command_kind::api_request:
            send_request(cmd);
            break;
        case host::command_kind::pick_accepted_folder:
            MeskPluginRT::Instance()->ApiRequest(cmd.endpoint, cmd.body, [cmd, pickers](const std::string& reply) {
                std::string error;
                if (Json::parse(reply, error)["status"].string_value() != "success")
                    pickers->withdraw_accepted_folder();
                print_line(host::reply_line(cmd.tag, cmd.endpoint, reply));
            });
            break;
        case host::command_kind::pick_folder:
            instance->PickFolderToSend(cmd.peer);
            break;
        case host::command_kind::pick_files:
            instance->PickFilesToShare("");
            break;
        case host::command_kind::pick_category:
            instance->PickAndSendByCategory(cmd.body);
            break;
        case host::command_kind::pick_image:
            instance->PickProfileImage("");
            break;
    }
    const bool answered_here = cmd.answers && cmd.kind != host::command_kind::pick_accepted_folder;
    if (answered_here) print_line(host::success_reply(cmd));
}

// The options; false (and a line on standard error) for anything else. The two
// messages to the person who started mesk (this usage line, a data folder in use) are
// plain lines: they are not the log.
bool parse_options(int argc, char** argv, net_config& network) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--bind" && i + 1 < argc) {
            network.bind_address = argv[++i];
            continue;
        }
        if (option == "--budget-clock-rate" && i + 1 < argc) {
            char* end = nullptr;
            network.budget_clock_rate = std::strtod(argv[++i], &end);
            if (*end == '\0' && network.budget_clock_rate >= 1 && network.budget_clock_rate <= 1e6) continue;
        }
        std::cerr << "usage: mesk [--bind ADDRESS] [--budget-clock-rate N]\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A log line never waits for standard output: tied, each one flushed the events an
    // interface had not read yet, and the core thread that logged waited for it.
    std::cerr.tie(nullptr);
    net_config network;
    if (!parse_options(argc, argv, network)) return 2;

    // Signals are taken by the input thread; every other thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    auto ui = Dispatcher::create();
    CurrentDispatcherScope ui_thread(ui);

    LinuxPlatformConfig config;
    auto pickers = std::make_shared<host::HostPickers>(user_folders_of(config.environment).downloads);
    config.others_folder_token = [] { return db_config_get(true, "others_folder_token"); };
    config.set_others_folder_token = [](const std::string& token) {
        db_config_set(true, "others_folder_token", token);
    };
    config.pick_others_folder = [pickers](const std::function<void(const std::string&)>& done) {
        pickers->pick_others_folder(done);
    };
    config.pick_folder = [pickers](const std::function<void(const std::string&)>& done) {
        pickers->pick_accepted_folder(done);
    };
    core_config setup;
    setup.platform = std::make_shared<LinuxPlatformServices>(ui, config);
    // A second process on the same folder would share the store with the first and bind
    // nothing: it ends here, before anything reads the store. Held until this returns.
    std::unique_ptr<data_folder_lock> folder_lock;
    try {
        const std::string folder = setup.platform->get_data_folder_path();
        folder_lock = std::make_unique<data_folder_lock>(folder);
        if (folder_lock->result() == data_folder_lock::outcome::taken) {
            std::cerr << data_folder_taken_message(folder) << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        // The core reports a data folder it cannot make.
        log_error("host", "data folder not locked: ", e.what());
    }
    // A core bound to a loopback address is one of several on this machine and sends
    // nothing beyond it: the machine's radio is not its to open.
    if (!loopback_only(network)) {
        setup.hotspot = std::make_shared<WlanHostedNetworkHelper>(
            std::make_shared<NetworkManagerHotspotBackend>(network_manager_config(config.environment.path)));
    }
    setup.network = network;
    MeskPluginRT::Configure(std::move(setup));
    MeskPluginRT::ConfigureKeepAwake([path = config.environment.path] { return std::make_shared<KeepAwake>(path); });
    install_picker_service(pickers);

    auto instance = MeskPluginRT::Instance();
    instance->add_ToUI([](const std::string& text) { print_line(host::event_line(text)); });

    {
        host::host_input input(
            STDIN_FILENO, host::max_line_bytes, stop_signals,
            {[ui, pickers](const host::input_line& line) {
                 // Checked here, on the input thread: the checks read the disk and the store.
                 host::command cmd = line.too_long ? host::line_too_long(line.text) : host::parse_command(line.text);
                 if (cmd.kind == host::command_kind::pick_files || cmd.kind == host::command_kind::pick_category)
                     pickers->wait_for_accepted_folders(accepted_folder_patience);
                 cmd = host::checked(std::move(cmd));
                 if (cmd.kind == host::command_kind::pick_accepted_folder) pickers->expect_accepted_folder();
                 ui->RunAsync(DispatchPriority::Normal, [cmd, ui, pickers] { run_command(cmd, ui, pickers); });
             },
             [ui](int signal) {
                 log_info("host", "stopping on ", stop_signal_name(signal));
                 ui->stop();
             },
             [] { log_info("host", "standard input closed; running until :quit, SIGINT, SIGTERM or SIGHUP"); }});
        ui->run_until_stopped();
    }
    MeskPluginRT::Shutdown();
    // Replies and events the core posted while it stopped.
    ui->drain();
    std::fflush(stdout);
    return 0;
}
