// mesk_identity_host: a host that makes up device ids, for the network tests.
//   mesk_identity_host --folder DIR --target ADDRESS --sources A,B,... --mode MODE
//                      [--prefix TEXT] [--rounds N] [--avatar-bytes N] [--avatar-kind KIND]
//                      [--ids N] [--chat] [--per-address N]
// Serves HTTPS on port 45001 on each source address with a key of its own (a
// certificate made in DIR) and answers each ping under a new id (PREFIX1, PREFIX2, ...;
// with --ids, the N first ids again in turn once N are made; with --per-address, the
// source numbered S answers PREFIX<S>-1 ... PREFIX<S>-N in turn, so that a host started
// again with another DIR shows each id another key where it was), and "/get_avatar" with a
// text of the given size in bytes: KIND "picture" (the default) a PNG's start in base64,
// "nul" a text that begins with NUL, "four-byte" four-byte characters, "mixed" each of
// those in turn by source address. With --chat, an id answered at an address says a word to
// the target from that address (a text chat, its certificate as the client's) a second
// later, and that address answers pings under that id until the chat was answered. It
// announces a new id from each source address every 200 ms, for N rounds (0: until its
// standard input ends).
// MODE says how it answers chats and completion notices:
//   fresh   success at once
//   slow    never within a minute (the answer is held)
//   refuse  {"status": "error", "error_code": "too_long"} for every chat whose text is
//           not "short"
// It prints "serving" once it listens, "announced N" after its rounds, "chat ID TEXT"
// for each chat it got, "notice N" for each completion notice (of N files), and for
// each of its own chats "chatted ID" (taken) or "chat_refused ID ANSWER".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "core_lib/foundation/json.h"
#include "core_lib/net/http/certificate.h"
#include "core_lib/net/http/http_server.h"
#include "core_lib/net/http/io_manager.h"
#include "core_lib/net/http/tls_context.h"
#include "tests/e2e/peer_tools.h"
#include "tests/e2e/tool_output.h"

using namespace vandrel;
using namespace vandrel::testing;
using namespace std::chrono_literals;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint16_t peer_port = 45001;

// One datagram from the source address to the target's announce port.
void send_announce(const std::string& source, const std::string& target, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(peer_port);
    inet_pton(AF_INET, target.c_str(), &to.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    close(fd);
}

// A POST from the source address over TLS, the host's certificate shown as the client's;
// the answer's body, "" for none.
std::string post_from(net::ssl::context& tls, const std::string& source, const std::string& target,
                      const std::string& path, const std::string& body) {
    try {
        net::io_context io;
        net::ssl::stream<tcp::socket> stream(io, tls);
        tcp::socket& socket = stream.next_layer();
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
        const timeval patience{10, 0};
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        socket.connect(tcp::endpoint(net::ip::make_address(target), peer_port));
        stream.handshake(net::ssl::stream_base::client);
        const std::string request =
            "POST " + path + " HTTP/1.1\r\nHost: " + target +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        net::write(stream, net::buffer(request));
        std::string answer;
        char piece[4096];
        boost::system::error_code ec;
        while (!ec) answer.append(piece, stream.read_some(net::buffer(piece), ec));
        const std::size_t end = answer.find("\r\n\r\n");
        if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return "";
        std::string rest = answer.substr(end + 4);
        // A chunked body: the JSON lies between the first size line and the next.
        if (answer.find("chunked") < end) {
            const std::size_t start = rest.find("\r\n");
            const std::size_t stop = start == std::string::npos ? start : rest.find("\r\n", start + 2);
            rest = stop == std::string::npos ? "" : rest.substr(start + 2, stop - start - 2);
        }
        return rest;
    } catch (const std::exception&) {
        return "";
    }
}

// What one source address answers pings with, under --chat.
struct source_state {
    std::string id;
    bool spoke = false;  // its chat was answered: the next ping makes a new id
};

// An avatar's text of `bytes` bytes, of the kind named.
std::string avatar_text(const std::string& kind, std::size_t bytes) {
    std::string text;
    if (kind == "nul") {
        text = std::string(1, '\0');
    } else if (kind == "four-byte") {
        while (text.size() + 4 <= bytes) text += "\xF0\x9F\x98\x80";
    } else {
        text = "data:image/png;base64,iVBORw0KGgoAAAAN";
    }
    if (text.size() < bytes) text.append((bytes - text.size()) / 4 * 4, 'A');
    return text;
}

struct chat_job {
    std::size_t source = 0;
    std::string id;
    std::string receiver;
    std::chrono::steady_clock::time_point due;
};

int run(int argc, char** argv) {
    std::string folder, target, sources_text, mode = "fresh", prefix = "made";
    long rounds = 0;
    long ids = 0;
    long per_address = 0;
    bool chat = false;
    std::size_t avatar_bytes = 100;
    std::string avatar_kind = "picture";
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--chat") {
            chat = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const std::string value = argv[++i];
        if (name == "--folder") folder = value + "/";
        if (name == "--target") target = value;
        if (name == "--sources") sources_text = value;
        if (name == "--mode") mode = value;
        if (name == "--prefix") prefix = value;
        if (name == "--rounds") rounds = std::stol(value);
        if (name == "--avatar-bytes") avatar_bytes = std::stoul(value);
        if (name == "--avatar-kind") avatar_kind = value;
        if (name == "--ids") ids = std::stol(value);
        if (name == "--per-address") per_address = std::stol(value);
    }
    const std::vector<std::string> sources = split_list(sources_text);
    if (folder.empty() || target.empty() || sources.empty()) {
        std::cerr << "usage: mesk_identity_host --folder DIR --target ADDRESS --sources A,B --mode MODE\n";
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (!ensure_certificate_in(folder)) return 1;
    net::ssl::context client_tls(net::ssl::context::tls_client);
    client_tls.set_verify_mode(net::ssl::verify_none);
    client_tls.use_certificate_chain_file(folder + certificate_file_name);
    client_tls.use_private_key_file(folder + certificate_file_name, net::ssl::context::pem);

    std::atomic<bool> done{false};
    std::mutex mutex;
    std::condition_variable jobs_changed;
    long made_ids = 0;
    std::vector<source_state> states(sources.size());
    std::vector<long> answered(sources.size(), 0);
    std::deque<chat_job> jobs;
    const auto next_id = [&] { return prefix + std::to_string(ids > 0 ? made_ids++ % ids + 1 : ++made_ids); };
    // Under `mutex`: the id the source answers a ping with from `asker`.
    const auto answer_at = [&](std::size_t source, const std::string& asker) {
        if (per_address > 0) {
            return prefix + std::to_string(source) + "-" + std::to_string(answered[source]++ % per_address + 1);
        }
        if (!chat) return next_id();
        source_state& state = states[source];
        if (!state.id.empty() && !state.spoke) return state.id;
        state = {next_id(), false};
        jobs.push_back({source, state.id, asker, std::chrono::steady_clock::now() + 1s});
        jobs_changed.notify_all();
        return state.id;
    };

    const std::vector<std::string> avatars = {avatar_text("picture", avatar_bytes), avatar_text("nul", avatar_bytes),
                                              avatar_text("four-byte", avatar_bytes)};
    const auto avatar_of = [&](std::size_t source) -> const std::string& {
        if (avatar_kind == "mixed") return avatars[source % avatars.size()];
        return avatar_kind == "nul" ? avatars[1] : avatar_kind == "four-byte" ? avatars[2] : avatars[0];
    };
    io_manager manager("identity host");
    const auto tls = make_server_tls_context(folder + certificate_file_name);
    for (std::size_t source = 0; source < sources.size(); ++source) {
        http_server_config config = peer_server(sources[source], tls, 2);
        config.handler = [&, source](const http_request& request) {
            std::string err;
            const Json body = Json::parse(request.body, err);
            if (request.path == "/api/v1/ping") {
                std::string id;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    id = answer_at(source, body["device_id"].string_value());
                }
                return ping_answer("Made up", id);
            }
            if (request.path == "/api/v1/get_avatar") {
                return json_answer(Json::object{{"status", "success"}, {"avatar", avatar_of(source)}});
            }
            if (request.path == "/api/v1/create_chat") {
                print("chat " + body["id"].string_value() + " " + body["data"].string_value());
            }
            if (request.path == "/api/v1/completed_downloads") {
                print("notice " + std::to_string(body["files"].array_items().size()));
            }
            if (mode == "slow" &&
                (request.path == "/api/v1/create_chat" || request.path == "/api/v1/completed_downloads")) {
                for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(100ms);
            }
            if (mode == "refuse" && request.path == "/api/v1/create_chat" && body["data"].string_value() != "short") {
                return json_answer(Json::object{{"status", "error"}, {"error_code", "too_long"}, {"id", body["id"]}});
            }
            return json_answer(Json::object{{"status", "success"}, {"id", body["id"]}});
        };
        if (!listen_on(manager, std::move(config))) return 1;
    }
    print("serving");

    // Each made id's word to the target, from the address it was answered at.
    std::thread speaker([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (jobs.empty() || jobs.front().due > std::chrono::steady_clock::now()) {
                jobs_changed.wait_for(lock, jobs.empty() ? 1s : jobs.front().due - std::chrono::steady_clock::now());
                continue;
            }
            const chat_job job = jobs.front();
            jobs.pop_front();
            lock.unlock();
            const Json words = text_chat("hello-from-" + job.id, job.id, job.receiver, "hello");
            const std::string answer =
                post_from(client_tls, sources[job.source], target, "/api/v1/create_chat", words.dump());
            std::string err;
            const bool taken = Json::parse(answer, err)["status"].string_value() == "success";
            print(taken ? "chatted " + job.id : "chat_refused " + job.id + " " + answer);
            lock.lock();
            // Refused, it speaks no more: the address makes its next id.
            if (states[job.source].id == job.id) states[job.source].spoke = true;
        }
    });

    std::thread announces([&] {
        long sent = 0;
        for (long round = 0; !done && (rounds == 0 || round < rounds); ++round) {
            for (const std::string& source : sources) {
                send_announce(source, target, prefix + "a" + std::to_string(sent++) + "|linux/host|Made up");
            }
            std::this_thread::sleep_for(200ms);
        }
        print("announced " + std::to_string(sent));
    });
    for (std::string line; std::getline(std::cin, line);) {}
    done = true;
    jobs_changed.notify_all();
    announces.join();
    speaker.join();
    manager.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mesk_identity_host", run, argc, argv); }
