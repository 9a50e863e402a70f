// What the download suites share: peers A (127.0.0.2) and 0 (127.0.0.3), each proven by
// the test certificate's key, offer files to this device and answer "/download/v1" in
// the way each test chooses; the download thread fetches them into the platform's
// "received" folder.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/foundation/file_names.h"
#include "core_lib/foundation/json.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/base/public_key.h"
#include "core_lib/net/peers/peer_api.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/transfer/download_client.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/partial_files.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/settings.h"
#include "tests/support/file_platform.h"
#include "tests/support/net_test_support.h"
#include "tests/support/stub_peer.h"
#include "tests/support/temp_services.h"
#include "tests/support/temp_store.h"

namespace vandrel::testing {

using namespace std::chrono_literals;

inline const std::string a_id = "peer-a";
inline const std::string a_address = "127.0.0.2";
// A second sender, whose id sorts before A's.
inline const std::string z_id = "peer-0";
inline const std::string z_address = "127.0.0.3";
inline const std::string download_path = "/download/v1";

inline std::string patterned(std::size_t size, char salt = 0) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251 + salt) % 26);
    return bytes;
}

inline std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Json parse(const std::string& text) {
    std::string err;
    return Json::parse(text, err);
}

inline net_config quick_timeouts() {
    net_config config = testing::loopback_config();
    config.download_timeout = 1500ms;
    config.download_min_rate = std::uint64_t{64} << 10;
    config.download_retry_pause = 50ms;
    return config;
}

// The file platform, with a look at each download target the client asks for; files of
// the names in kind_folders go to the platform folder named there (a kind of their own)
// rather than to "received".
class watched_platform : public testing::file_platform {
public:
    using file_platform::file_platform;
    std::function<void(const std::string&)> on_target;
    std::map<std::string, std::string> kind_folders;  // set before the downloads start
    std::string download_target_for_file(const std::string& file_name) override {
        if (on_target) on_target(file_name);
        std::string target = file_platform::download_target_for_file(file_name);
        const std::string received = "received|";
        const auto kind = kind_folders.find(safe_file_name(file_name));
        if (kind != kind_folders.end() && target.rfind(received, 0) == 0)
            target = kind->second + "|" + target.substr(received.size());
        return target;
    }
};

// The rest of a body, `piece` bytes every `every` until it is all sent or released;
// `served` counts the pieces asked of it.
class drip_source : public body_source {
public:
    drip_source(std::string rest, std::size_t piece, std::chrono::milliseconds every, const bool& released,
                std::mutex& mutex, unsigned& served)
        : rest_(std::move(rest)), piece_(piece), every_(every), released_(released), mutex_(mutex), served_(served) {}
    step next_piece(std::string& piece) override {
        std::this_thread::sleep_for(every_);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (released_) return step::abort;
            ++served_;
        }
        piece = rest_.substr(0, piece_);
        rest_.erase(0, piece.size());
        return piece.empty() ? step::end : step::piece;
    }

private:
    std::string rest_;
    std::size_t piece_;
    std::chrono::milliseconds every_;
    const bool& released_;
    std::mutex& mutex_;
    unsigned& served_;
};

// Peer A on 127.0.0.2 and peer 0 on 127.0.0.3 (each proven by the test certificate's key)
// offer files to this device, which downloads them into the platform's "received"
// folder. They answer "/download/v1" from the bytes the test gives each file id, in the
// way the test chooses.
class download_fixture : public ::testing::Test {
protected:
    // drip: 16 KiB every 400 ms, below the least rate; trickle: 16 KiB every 100 ms, above
    // it. Each piece comes well within the time without data. Both close the connection
    // after the answer; slow_kept is a trickle on a connection kept alive.
    // closing: whole, on a connection the sender closes after it. busy: 503, later.
    enum class way {
        whole,
        closing,
        not_found,
        paused,
        busy,
        server_error,
        short_body,
        long_body,
        stall,
        cut,
        drip,
        trickle,
        slow_kept
    };

    void SetUp() override {
        const auto previous = platform_services();
        files = std::make_shared<watched_platform>(store.root() + "/files");
        files->set_data_folder(previous->get_data_folder_path());
        files->set_local_folder(previous->get_local_folder_path());
        install_platform_services(files);
        received = files->received_folder();
        own = get_userid();
        stubs = testing::start_stub_peers({{a_address, a_id, ""}, {z_address, z_id, ""}});
        ASSERT_EQ(stubs.size(), 2u);
        a = stubs[0].get();
        z = stubs[1].get();
        set_peer_api_port(a->port());
        for (const auto& [id, address] : {std::pair{a_id, a_address}, std::pair{z_id, z_address}}) {
            db_upsert_device(id, "stub/os", "Ay", address);
            db_set_device_key(id, certificate_key_sha256(test::test_certificate_path()));
            set_peer_ip(id, address);
        }
        for (testing::stub_peer* peer : {a, z})
            peer->answer_with(download_path, [this](const http_request& request) { return answer(request); });
    }

    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        release.notify_all();
        services.net().stop();
        stubs.clear();
    }

    http_answer answer(const http_request& request) {
        const Json body = parse(request.body);
        std::uint64_t offset = 0;
        const std::string& text = body["offset"].string_value();
        std::from_chars(text.data(), text.data() + text.size(), offset);
        std::unique_lock<std::mutex> lock(mutex);
        ++answers[body["file_id"].string_value()];
        const std::string bytes = offered[body["file_id"].string_value()];
        const way how = ways.count(body["file_id"].string_value()) ? ways[body["file_id"].string_value()] : way::whole;
        http_answer out;
        const std::string rest = offset < bytes.size() ? bytes.substr(offset) : std::string();
        switch (how) {
            case way::whole:
                out.body = rest;
                break;
            case way::closing:
                out.body = rest;
                out.close = true;
                break;
            case way::not_found:
                out.status = 404;
                break;
            case way::paused:
                out.status = 403;
                break;
            case way::busy:
                out.status = 503;
                break;
            case way::server_error:
                out.status = 500;
                out.body = rest;
                break;
            case way::short_body:
                out.body = rest.substr(0, rest.size() / 2);
                break;
            case way::long_body:
                out.body = rest + "and more";
                break;
            case way::stall:
                release.wait_for(lock, 20s, [this] { return released; });
                out.body = rest;
                break;
            case way::cut: {
                out = testing::cut_answer();
                out.body = rest.substr(0, 100);
                out.content_length = rest.size();
                break;
            }
            case way::drip:
            case way::trickle:
            case way::slow_kept: {
                constexpr std::size_t piece = 16384;
                out.body = rest.substr(0, piece);
                out.rest =
                    std::make_shared<drip_source>(rest.substr(out.body.size()), piece, how == way::drip ? 400ms : 100ms,
                                                  released, mutex, pieces_served[body["file_id"].string_value()]);
                out.close = how != way::slow_kept;
                break;
            }
        }
        return out;
    }

    // A file that A offers in download `download`, answered the given way.
    void offer(const std::string& download, const std::string& id, const std::string& name, const std::string& bytes,
               way how = way::whole) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            offered[id] = bytes;
            ways[id] = how;
        }
        pending_files[download].push_back(Json::object{{"id", id},
                                                       {"filename", name},
                                                       {"filesize", std::to_string(bytes.size())},
                                                       {"fileurl", "received||" + name}});
    }
    void set_way(const std::string& id, way how) {
        std::lock_guard<std::mutex> lock(mutex);
        ways[id] = how;
    }
    // How many of the file's requests were answered: each answer takes the way set then.
    // A request whose caller left before it was taken up is never answered, nor recorded.
    unsigned answered(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex);
        return answers.count(id) ? answers[id] : 0;
    }
    // Whether the sender is asked for no more pieces of the file for `quiet`: nothing
    // reads its answer any more.
    bool read_no_more(const std::string& id, std::chrono::milliseconds quiet = 1000ms) {
        return wait_until([&] {
            const auto served = [&] {
                std::lock_guard<std::mutex> lock(mutex);
                return pieces_served[id];
            };
            const unsigned before = served();
            std::this_thread::sleep_for(quiet);
            return served() == before;
        });
    }
    // Stores the offered files as downloads (queued, from A unless the test named another
    // sender for the download) and runs the download thread.
    void start() {
        for (const auto& [download, list] : pending_files) {
            const std::string sender = senders.count(download) ? senders[download] : a_id;
            ASSERT_TRUE(db_store_download(list, "", download, sender, own));
        }
        pending_files.clear();
        if (!running) start_download_thread();
        running = true;
    }

    std::string status(const std::string& id) {
        return store.text("select status from files_to_receive where id = '" + id + "'");
    }
    bool ends_as(const std::string& id, const std::string& wanted) {
        return wait_until([&] { return status(id) == wanted; }, 20s);
    }
    // The interface hears of an arrival just after the store has it.
    bool told(const std::string& action, std::size_t count) {
        return wait_until([&] { return events(action).size() >= count; }, 20s);
    }
    std::vector<Json> events(const std::string& action, const std::string& file_id = "") {
        std::vector<Json> found;
        for (const Json& e : store.ui().events()) {
            if (e["action"].string_value() == action && (file_id.empty() || e["file_id"].string_value() == file_id))
                found.push_back(e);
        }
        return found;
    }
    std::vector<std::string> requested_offsets(const std::string& id) {
        std::vector<std::string> offsets;
        for (const auto& r : a->received(download_path)) {
            const Json body = parse(r.body);
            if (body["file_id"].string_value() == id) offsets.push_back(body["offset"].string_value());
        }
        return offsets;
    }
    void put(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(received + name).parent_path());
        std::ofstream(received + name, std::ios::binary) << bytes;
    }
    static std::string partial(const std::string& id) { return std::string(".mesk_partial/") + partial_file_name(id); }
    bool exists(const std::string& name) const { return std::filesystem::exists(received + name); }

    download_fixture() : download_fixture(quick_timeouts()) {}
    explicit download_fixture(const net_config& config) : services(config) {}

    testing::temp_store store;
    testing::temp_services services;
    std::shared_ptr<watched_platform> files;
    std::string received;
    std::string own;
    std::vector<std::unique_ptr<testing::stub_peer>> stubs;
    testing::stub_peer* a = nullptr;
    testing::stub_peer* z = nullptr;
    std::map<std::string, std::string> senders;  // download id -> sender, when not A
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::map<std::string, std::string> offered;
    std::map<std::string, way> ways;
    std::map<std::string, unsigned> answers;  // by file id
    // Pieces of the drip ways asked of the sender, by file id: none more once the
    // connection that reads them is gone.
    std::map<std::string, unsigned> pieces_served;
    std::map<std::string, std::vector<Json>> pending_files;
    bool running = false;
};

}  // namespace vandrel::testing
