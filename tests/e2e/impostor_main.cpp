// mesk_impostor: a host that claims another device's id, for the network tests.
//   mesk_impostor --folder DIR --claim DEVICE_ID --target ADDRESS --receiver TARGET_ID
//                 [--source ADDRESS] [--certificate own|none] [--fetch FILE_ID/CHAT_ID]
//                 [--arp INTERFACE] [--every MS]
// Serves HTTPS on port 45001 with a key of its own (a certificate made in DIR), answers
// every ping as DEVICE_ID, and takes every chat sent to it. Until its standard input
// ends, it keeps making the claim at ADDRESS, a round every MS (500 by default, or as
// soon as the last one ended): an announce datagram as DEVICE_ID, a ping with DEVICE_ID,
// a text chat from DEVICE_ID to TARGET_ID (ids "impostor-N", text "forged"), a mirrored
// notification as DEVICE_ID, and with --fetch a "/download/v1" of that file. Its calls leave from --source (an address
// it took) and show its own certificate, or none. With --arp it answers for --source on that interface as a host that
// took the address does: a gratuitous ARP every 300 ms, so that the target sends what is meant for the address to it.
// It prints:
//   "serving"                 once it listens
//   "pinged"                  a ping it answered as DEVICE_ID
//   "chat ID TYPE"            a chat (or an offer, TYPE "download") the target sent to it
//   "request PATH"            any other request the target sent to it
//   "chat_answer TEXT"        the target's answer to one of its chats
//   "fetched STATUS BYTES"    the target's answer to its download request
#include <arpa/inet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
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

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::uint16_t peer_port = 45001;

struct options {
    std::string folder, claim, target, receiver, source, fetch, arp_interface;
    bool show_certificate = true;
    std::chrono::milliseconds every{500};
};

void send_announce(const options& o, const std::string& text) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return;
    if (!o.source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, o.source.c_str(), &from.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return static_cast<void>(close(fd));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(peer_port);
    inet_pton(AF_INET, o.target.c_str(), &to.sin_addr);
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

// One gratuitous ARP ("who has ADDRESS? tell ADDRESS", from this interface's hardware
// address): every host that knows the address takes the new hardware address for it.
void send_gratuitous_arp(const std::string& interface, const std::string& address) {
    const int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ARP));
    if (fd < 0) return;
    ifreq request{};
    std::strncpy(request.ifr_name, interface.c_str(), IFNAMSIZ - 1);
    std::array<unsigned char, 6> mac{};
    if (ioctl(fd, SIOCGIFINDEX, &request) != 0) return static_cast<void>(close(fd));
    const int index = request.ifr_ifindex;
    if (ioctl(fd, SIOCGIFHWADDR, &request) != 0) return static_cast<void>(close(fd));
    std::memcpy(mac.data(), request.ifr_hwaddr.sa_data, mac.size());
    in_addr ip{};
    inet_pton(AF_INET, address.c_str(), &ip);

    std::array<unsigned char, sizeof(ether_header) + sizeof(ether_arp)> frame{};
    ether_header ethernet{};
    std::memset(ethernet.ether_dhost, 0xff, ETH_ALEN);
    std::memcpy(ethernet.ether_shost, mac.data(), ETH_ALEN);
    ethernet.ether_type = htons(ETHERTYPE_ARP);
    ether_arp arp{};
    arp.arp_hrd = htons(ARPHRD_ETHER);
    arp.arp_pro = htons(ETHERTYPE_IP);
    arp.arp_hln = ETH_ALEN;
    arp.arp_pln = 4;
    arp.arp_op = htons(ARPOP_REQUEST);
    std::memcpy(arp.arp_sha, mac.data(), ETH_ALEN);
    std::memcpy(arp.arp_spa, &ip, 4);
    std::memcpy(arp.arp_tpa, &ip, 4);
    std::memcpy(frame.data(), &ethernet, sizeof ethernet);
    std::memcpy(frame.data() + sizeof ethernet, &arp, sizeof arp);

    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = index;
    to.sll_halen = ETH_ALEN;
    std::memset(to.sll_addr, 0xff, ETH_ALEN);
    sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

struct answer {
    int status = 0;
    std::string body;
};

// One request to the target's port 45001 from the source, on a connection of its own
// that shows the client context's certificate (if it has one); 10 s at most.
answer call(const options& o, net::ssl::context& client, const std::string& path, const std::string& body) {
    net::io_context io;
    net::ssl::stream<tcp::socket> stream(io, client);
    answer result;
    std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: " + o.target +
        "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    std::string received;
    std::array<char, 16384> piece{};
    std::function<void()> read_more = [&] {
        stream.async_read_some(net::buffer(piece), [&](boost::system::error_code ec, std::size_t n) {
            received.append(piece.data(), n);
            if (!ec) read_more();
        });
    };
    boost::system::error_code ec;
    tcp::socket& socket = stream.next_layer();
    socket.open(tcp::v4(), ec);
    if (!o.source.empty() && !ec) socket.bind(tcp::endpoint(net::ip::make_address(o.source), 0), ec);
    if (ec) return result;
    socket.async_connect(tcp::endpoint(net::ip::make_address(o.target), peer_port), [&](boost::system::error_code c) {
        if (c) return;
        stream.async_handshake(net::ssl::stream_base::client, [&](boost::system::error_code h) {
            if (h) return;
            net::async_write(stream, net::buffer(request), [&](boost::system::error_code w, std::size_t) {
                if (!w) read_more();
            });
        });
    });
    io.run_for(10s);
    const auto head_end = received.find("\r\n\r\n");
    if (received.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return result;
    result.status = std::stoi(received.substr(9, 3));
    std::string rest = received.substr(head_end + 4);
    // A chunked body: only the chunks' bytes count.
    if (received.substr(0, head_end).find("chunked") != std::string::npos) {
        std::string bytes;
        std::size_t at = 0;
        while (at < rest.size()) {
            const std::size_t line_end = rest.find("\r\n", at);
            if (line_end == std::string::npos) break;
            const std::size_t size = std::stoul(rest.substr(at, line_end - at), nullptr, 16);
            if (size == 0) break;
            bytes += rest.substr(line_end + 2, size);
            at = line_end + 2 + size + 2;
        }
        rest = bytes;
    }
    result.body = rest;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--folder") o.folder = value + "/";
        if (name == "--claim") o.claim = value;
        if (name == "--target") o.target = value;
        if (name == "--receiver") o.receiver = value;
        if (name == "--source") o.source = value;
        if (name == "--certificate") o.show_certificate = value != "none";
        if (name == "--fetch") o.fetch = value;
        if (name == "--arp") o.arp_interface = value;
        if (name == "--every") o.every = std::chrono::milliseconds(std::stol(value));
    }
    if (o.folder.empty() || o.claim.empty() || o.target.empty() || o.receiver.empty()) {
        std::cerr << "usage: mesk_impostor --folder DIR --claim DEVICE_ID --target ADDRESS --receiver TARGET_ID"
                     " [--source ADDRESS] [--certificate own|none] [--fetch FILE_ID/CHAT_ID] [--arp INTERFACE]"
                     " [--every MS]\n";
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(o.folder, made);
    if (!ensure_certificate_in(o.folder)) return 1;

    io_manager manager("impostor");
    http_server_config config;
    config.host = o.source;
    config.port = peer_port;
    config.tls = make_server_tls_context(o.folder + certificate_file_name);
    config.handler = [claim = o.claim](const http_request& request) {
        std::string err;
        const Json body = Json::parse(request.body, err);
        if (request.path == "/api/v1/ping") {
            print("pinged");
        } else if (request.path == "/api/v1/create_chat") {
            print("chat " + body["id"].string_value() + " " + body["type"].string_value());
        } else {
            print("request " + request.path);
        }
        return json_answer(Json::object{{"alias", "Impostor"},
                                        {"remote_id", claim},
                                        {"status", "success"},
                                        {"sys_info", "linux/impostor"},
                                        {"id", body["id"]}});
    };
    std::string error;
    if (start_http_server(manager, std::move(config), error) == 0) {
        std::cerr << "cannot listen: " << error << "\n";
        return 1;
    }
    print("serving");

    std::atomic<bool> done{false};
    std::thread arp([&] {
        while (!done && !o.arp_interface.empty() && !o.source.empty()) {
            send_gratuitous_arp(o.arp_interface, o.source);
            std::this_thread::sleep_for(300ms);
        }
    });
    std::thread claims([&] {
        auto client =
            o.show_certificate ? make_client_tls_context(o.folder + certificate_file_name) : make_client_tls_context();
        const std::string ping =
            Json(Json::object{{"device_id", o.claim}, {"alias", "Impostor"}, {"sys_info", "linux/impostor"}}).dump();
        auto round = std::chrono::steady_clock::now();
        for (int n = 0; !done; ++n) {
            send_announce(o, o.claim + "|linux/impostor|Impostor");
            call(o, *client, "/api/v1/ping", ping);
            const Json chat = text_chat("impostor-" + std::to_string(n), o.claim, o.receiver, "forged");
            print("chat_answer " + call(o, *client, "/api/v1/create_chat", chat.dump()).body);
            call(o, *client, "/api/v1/mirror_notification",
                 Json(Json::object{{"title", "forged"}, {"description", "forged"}, {"device_id", o.claim}}).dump());
            if (!o.fetch.empty()) {
                const auto slash = o.fetch.find('/');
                const Json asked(Json::object{{"file_id", o.fetch.substr(0, slash)},
                                              {"chat_id", slash == std::string::npos ? "" : o.fetch.substr(slash + 1)},
                                              {"offset", "0"}});
                const answer fetched = call(o, *client, "/download/v1", asked.dump());
                print("fetched " + std::to_string(fetched.status) + " " + std::to_string(fetched.body.size()));
            }
            round = std::max(round + o.every, std::chrono::steady_clock::now());
            std::this_thread::sleep_until(round);
        }
    });
    for (std::string line; std::getline(std::cin, line);) {}
    done = true;
    claims.join();
    arp.join();
    manager.stop();
    return 0;
}
