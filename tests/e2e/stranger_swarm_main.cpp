// mesk_stranger_swarm: a host with many addresses that proves one device id at each,
// each with a key of its own, and leans on the target with them, for the network tests.
//   mesk_stranger_swarm --folder DIR --target ADDRESS --receiver ID --sources A,B,... --mode MODE
//                       [--prefix TEXT] [--seconds S] [--bytes N] [--rate BYTES_PER_S] [--files N]
//                       [--until-busy yes] [--text plain|nul|four-byte] [--long-names yes]
// Each source address serves HTTPS on port 45001 with a certificate of its own (a key
// made in DIR/N.pem, or the one found there from an earlier run) and answers pings as
// PREFIXn, n its place in the list from 1; its calls leave from that address and show
// the same certificate. Every id at once:
//   slow-offers  offers the target one file of N bytes ("PREFIXn.bin", a "download" chat,
//                tried again until taken) and serves it at R bytes a second
//   speak        says one short word to the target, tried again until taken
//   chat-flood   posts text chats of N bytes, one after another as fast as they are
//                answered, for S seconds: of "x" (plain), of "x" after a NUL byte (nul),
//                or of four-byte characters (four-byte)
//   offer-flood  posts offers of F files each (of N bytes, never served: asked for one,
//                it answers 404), one after another as fast as they are answered, a second
//                apart after a "busy", for S seconds; with --long-names, each file's name
//                is 80 three-byte characters before its number
// With --until-busy, a flood goes on past its S seconds until one of its ids was told
// "busy" (for at most a minute more): a slow target then still meets its budgets.
// It prints "serving" once it listens; "offered ID" for each offer taken in slow-offers,
// "fetch FILE_ID OFFSET" for each request of a file; "chatted ID" for each word taken in
// speak; "flood TAKEN BUSY OTHER" (the answers: success, "busy", anything else) at the end
// of a flood; and "done" once every id has ended. It ends when its standard input does.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>

#include "core_lib/foundation/json.h"
#include "core_lib/net/http/http_server.h"
#include "core_lib/net/http/io_manager.h"
#include "core_lib/net/http/tls_context.h"
#include "tests/e2e/peer_tools.h"
#include "tests/e2e/tool_output.h"

using namespace vandrel;
using namespace vandrel::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

struct options {
    std::string folder, target, receiver, mode, prefix = "stranger";
    std::vector<std::string> sources;
    long seconds = 10;
    std::uint64_t bytes = std::uint64_t{64} * 1024;
    std::uint64_t rate = 8192;
    long files = 1000;
    bool until_busy = false;
    std::string text = "plain";
    bool long_names = false;
    // Of this run, in the ids of its chats and offers: a swarm started again sends new ones.
    std::string run = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
};

// A chat's text of `bytes` bytes, of the kind asked for.
std::string chat_text(const std::string& kind, std::uint64_t bytes) {
    if (kind == "nul") return std::string(1, '\0') + std::string(bytes > 0 ? bytes - 1 : 0, 'x');
    if (kind != "four-byte") return std::string(bytes, 'x');
    std::string text;
    while (text.size() + 4 <= bytes) text += "\xF0\x9F\x98\x80";
    return text;
}

std::string file_name(bool long_name, long number) {
    std::string name;
    if (long_name) {
        for (int i = 0; i < 80; ++i) name += "\xE6\x96\x87";
    }
    return name + "f" + std::to_string(number);
}

// A self-signed certificate and its key (P-256: many are made at once) in one PEM file.
bool write_certificate(const std::string& path, const std::string& name) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool written = false;
    if (key != nullptr && cert != nullptr) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::hash<std::string>{}(name) >> 2));
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30);
        X509_set_pubkey(cert, key);
        X509_NAME* subject = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, subject);
        if (X509_sign(cert, key, EVP_sha256()) > 0) {
            if (FILE* file = std::fopen(path.c_str(), "w")) {
                written = PEM_write_X509(file, cert) == 1 &&
                          PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
                written = std::fclose(file) == 0 && written;
            }
        }
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return written;
}

// One id, at its own address, with its own key.
struct stranger {
    std::string id;
    std::string source;
    std::string pem;
    std::shared_ptr<boost::asio::ssl::context> client_tls;
};

// Posts the request until it is taken, a second apart; true once it was.
bool until_taken(api_client& client, const std::string& endpoint, const Json& request, const std::atomic<bool>& done) {
    while (!done) {
        if (reply_status(client.post(endpoint, request.dump())) == "success") return true;
        for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Whether a flood that began at `start` goes on.
bool flooding(const options& o, const flood_counts& counts, clock_type::time_point start) {
    const auto now = clock_type::now();
    const auto until = start + std::chrono::seconds(o.seconds);
    return now < until || (o.until_busy && counts.busy == 0 && now < until + 60s);
}

void act(const options& o, const stranger& s, flood_counts& counts, const std::atomic<bool>& done) {
    api_client client(*s.client_tls, s.source, o.target);
    const auto start = clock_type::now();
    if (o.mode == "slow-offers") {
        const Json offer = download_offer("offer-" + s.id, s.id, o.receiver,
                                          Json::array{file_entry("file-" + s.id, s.id + ".bin", o.bytes)});
        if (until_taken(client, "/create_chat", offer, done)) print("offered " + s.id);
    } else if (o.mode == "speak") {
        if (until_taken(client, "/create_chat", text_chat("hello-from-" + s.id, s.id, o.receiver, "hello"), done))
            print("chatted " + s.id);
    } else if (o.mode == "chat-flood") {
        const std::string text = chat_text(o.text, o.bytes);
        for (long n = 0; !done && flooding(o, counts, start); ++n) {
            counts.count(reply_status(client.post(
                "/create_chat",
                text_chat(s.id + "-" + o.run + "-flood-" + std::to_string(n), s.id, o.receiver, text).dump())));
        }
    } else {
        for (long n = 0; !done && flooding(o, counts, start); ++n) {
            const std::string offer_id = s.id + "-" + o.run + "-offer-" + std::to_string(n);
            Json::array files;
            for (long f = 0; f < o.files; ++f)
                files.push_back(file_entry(offer_id + "-" + std::to_string(f), file_name(o.long_names, f), o.bytes));
            const std::string status =
                reply_status(client.post("/create_chat", download_offer(offer_id, s.id, o.receiver, files).dump()));
            counts.count(status);
            if (status != "success") std::this_thread::sleep_for(1s);
        }
    }
}

int run(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--folder") o.folder = value + "/";
        if (name == "--target") o.target = value;
        if (name == "--receiver") o.receiver = value;
        if (name == "--sources") o.sources = split_list(value);
        if (name == "--mode") o.mode = value;
        if (name == "--prefix") o.prefix = value;
        if (name == "--seconds") o.seconds = std::stol(value);
        if (name == "--bytes") o.bytes = std::stoull(value);
        if (name == "--rate") o.rate = std::stoull(value);
        if (name == "--files") o.files = std::stol(value);
        if (name == "--until-busy") o.until_busy = value == "yes";
        if (name == "--text") o.text = value;
        if (name == "--long-names") o.long_names = value == "yes";
    }
    if (o.folder.empty() || o.target.empty() || o.receiver.empty() || o.sources.empty() ||
        (o.mode != "slow-offers" && o.mode != "speak" && o.mode != "chat-flood" && o.mode != "offer-flood")) {
        std::cerr << "usage: mesk_stranger_swarm --folder DIR --target ADDRESS --receiver ID --sources A,B --mode "
                     "slow-offers|speak|chat-flood|offer-flood\n";
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(o.folder, made);
    std::vector<stranger> strangers;
    for (std::size_t n = 0; n < o.sources.size(); ++n) {
        stranger s;
        s.id = o.prefix + std::to_string(n + 1);
        s.source = o.sources[n];
        s.pem = o.folder + std::to_string(n + 1) + ".pem";
        // A swarm started again in the same folder keeps its ids' keys.
        if (!std::filesystem::exists(s.pem) && !write_certificate(s.pem, s.id)) {
            std::cerr << "cannot make a certificate in " << s.pem << "\n";
            return 1;
        }
        s.client_tls = make_client_tls_context(s.pem);
        strangers.push_back(std::move(s));
    }

    std::atomic<bool> done{false};
    // Files drip on the network threads: enough of them that pings are still answered.
    io_manager manager("stranger swarm", 50ms, 8);
    for (const stranger& s : strangers) {
        http_server_config config = peer_server(s.source, make_server_tls_context(s.pem), 1);
        config.handler = [&o, &done, id = s.id](const http_request& request) {
            std::string err;
            const Json body = Json::parse(request.body, err);
            if (request.path == "/api/v1/ping") return ping_answer("Stranger", id);
            if (request.path == "/download/v1")
                return fetch_answer(body, o.bytes, o.rate, done, o.mode == "slow-offers");
            return json_answer(Json::object{{"status", "success"}});
        };
        if (!listen_on(manager, std::move(config))) return 1;
    }
    print("serving");

    flood_counts counts;
    std::vector<std::thread> actors;
    actors.reserve(strangers.size());
    for (const stranger& s : strangers) actors.emplace_back([&, &s = s] { act(o, s, counts, done); });
    std::thread ender([&] {
        for (std::thread& t : actors) t.join();
        if (o.mode == "chat-flood" || o.mode == "offer-flood") {
            print(counts.line());
        }
        print("done");
    });
    for (std::string line; std::getline(std::cin, line);) {}
    done = true;
    ender.join();
    manager.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mesk_stranger_swarm", run, argc, argv); }
