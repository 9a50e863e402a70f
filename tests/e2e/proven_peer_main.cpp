// mesk_proven_peer: a host that proves device ids of its own and then leans on the
// target with them, for the network tests.
//   mesk_proven_peer --folder DIR --target ADDRESS --receiver ID --source ADDRESS --mode MODE
//                    [--prefix TEXT] [--ids N] [--seconds S] [--bytes N] [--rate BYTES_PER_S]
//                    [--connections N]
// Serves HTTPS on port 45001 at the source address with a key of its own (a certificate
// made in DIR) and answers each ping with the id it speaks as at that moment, so that
// the target proves that id there; its calls leave from the source and show the same
// certificate. Modes:
//   chat-flood   as PREFIX1, posts text chats of N bytes to the target (RECEIVER) over C
//                kept-alive connections, as fast as they are answered, for S seconds
//   slow-offers  as PREFIX1 to PREFIXn in turn, offers the target one file of N bytes each
//                ("PREFIXk.bin"; a "download" chat, tried again until taken), and serves
//                those files at R bytes a second to whoever fetches them
//   offer-again  as PREFIX1, offers the target two files of N bytes ("PREFIX1-a.bin" and
//                "PREFIX1-b.bin", one "download" chat "offer-PREFIX1", tried again until
//                taken), serves them as slow-offers does, and delivers the same offer again
//                when told on its standard input: "open" opens a connection of its own
//                to the target (then "opened"), "again S" sends the offer on it and waits S
//                seconds for the answer (0: as long as it takes), as a sender whose call
//                gives up does, then "again STATUS" ("none" when no answer came in time;
//                the target still answers it, on that connection, to nobody)
// It prints "serving" once it listens; in chat-flood "flood TAKEN BUSY OTHER" (the
// answers: success, "busy", anything else) at its end; in slow-offers and offer-again
// "offered ID" for each offer taken, "fetch FILE_ID OFFSET" for each request of a file.
// It ends when its standard input does (chat-flood also after S seconds).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ssl.hpp>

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
using clock_type = std::chrono::steady_clock;

namespace {

struct options {
    std::string folder, target, receiver, source, mode, prefix = "proven";
    long ids = 1;
    long seconds = 10;
    std::uint64_t bytes = std::uint64_t{64} * 1024;
    std::uint64_t rate = 1024;
    int connections = 8;
};

void chat_flood(net::ssl::context& tls, const options& o, const std::string& id, const std::atomic<bool>& done) {
    flood_counts counts;
    std::atomic<long> next{0};
    const std::string text(o.bytes, 'x');
    const auto until = clock_type::now() + std::chrono::seconds(o.seconds);
    std::vector<std::thread> senders;
    for (int c = 0; c < o.connections; ++c) {
        senders.emplace_back([&] {
            api_client client(tls, o.source, o.target);
            while (!done && clock_type::now() < until) {
                const Json chat = text_chat(id + "-flood-" + std::to_string(next++), id, o.receiver, text);
                counts.count(reply_status(client.post("/create_chat", chat.dump())));
            }
        });
    }
    for (std::thread& t : senders) t.join();
    print(counts.line());
}

// Posts the offer until it is taken, 300 ms apart, for 30 s at most; true once it was.
bool offer_taken(api_client& client, const Json& offer, const std::atomic<bool>& done) {
    const auto until = clock_type::now() + 30s;
    while (!done && clock_type::now() < until) {
        if (reply_status(client.post("/create_chat", offer.dump())) == "success") return true;
        std::this_thread::sleep_for(300ms);
    }
    return false;
}

// Each id in turn offers its file, until the offer is taken.
void slow_offers(net::ssl::context& tls, const options& o, std::mutex& mutex, std::string& speaking_as,
                 const std::atomic<bool>& done) {
    api_client client(tls, o.source, o.target);
    for (long k = 1; k <= o.ids && !done; ++k) {
        const std::string id = o.prefix + std::to_string(k);
        {
            std::lock_guard<std::mutex> lock(mutex);
            speaking_as = id;
        }
        const Json offer =
            download_offer("offer-" + id, id, o.receiver, Json::array{file_entry("file-" + id, id + ".bin", o.bytes)});
        if (offer_taken(client, offer, done)) print("offered " + id);
    }
}

// The offer of offer-again: two files of PREFIX1, under one id.
Json repeated_offer(const options& o) {
    const std::string id = o.prefix + "1";
    Json::array files;
    for (const char* part : {"a", "b"}) {
        files.push_back(file_entry("file-" + id + "-" + part, id + "-" + part + ".bin", o.bytes));
    }
    return download_offer("offer-" + id, id, o.receiver, files);
}

void offer_until_taken(net::ssl::context& tls, const options& o, const std::atomic<bool>& done) {
    api_client client(tls, o.source, o.target);
    const Json offer = repeated_offer(o);
    if (offer_taken(client, offer, done)) print("offered " + offer["id"].string_value());
}

// The lines of standard input of offer-again, until it ends. A delivery whose answer
// is late is left to end on its own connection: the target still answers it, to a
// sender that no longer waits.
void deliver_again_when_told(net::ssl::context& tls, const options& o) {
    const std::string offer = repeated_offer(o).dump();
    auto client = std::make_shared<api_client>(tls, o.source, o.target);
    std::vector<std::thread> late;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "open") {
            try {
                client->open();
                print("opened");
            } catch (const std::exception& e) {
                print(std::string("open failed ") + e.what());
            }
        } else if (line.rfind("again ", 0) == 0) {
            const auto patience = std::chrono::seconds(std::stol(line.substr(6)));
            auto answer = std::make_shared<std::promise<std::string>>();
            std::future<std::string> answered = answer->get_future();
            std::thread delivery(
                [client, answer, &offer] { answer->set_value(client->post_once("/create_chat", offer)); });
            if (patience.count() > 0 && answered.wait_for(patience) != std::future_status::ready) {
                print("again none");
                late.push_back(std::move(delivery));
                client = std::make_shared<api_client>(tls, o.source, o.target);
                continue;
            }
            delivery.join();
            const std::string text = answered.get();
            print("again " + (text.empty() ? std::string("none") : reply_status(text)));
        }
    }
    for (std::thread& delivery : late) delivery.join();
}

int run(int argc, char** argv) {
    options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--folder") o.folder = value + "/";
        if (name == "--target") o.target = value;
        if (name == "--receiver") o.receiver = value;
        if (name == "--source") o.source = value;
        if (name == "--mode") o.mode = value;
        if (name == "--prefix") o.prefix = value;
        if (name == "--ids") o.ids = std::stol(value);
        if (name == "--seconds") o.seconds = std::stol(value);
        if (name == "--bytes") o.bytes = std::stoull(value);
        if (name == "--rate") o.rate = std::stoull(value);
        if (name == "--connections") o.connections = std::stoi(value);
    }
    if (o.folder.empty() || o.target.empty() || o.receiver.empty() || o.source.empty() ||
        (o.mode != "chat-flood" && o.mode != "slow-offers" && o.mode != "offer-again")) {
        std::cerr << "usage: mesk_proven_peer --folder DIR --target ADDRESS --receiver ID --source ADDRESS --mode "
                     "chat-flood|slow-offers|offer-again\n";
        return 2;
    }
    std::error_code made;
    std::filesystem::create_directories(o.folder, made);
    if (!ensure_certificate_in(o.folder)) return 1;
    net::ssl::context client_tls(net::ssl::context::tls_client);
    client_tls.set_verify_mode(net::ssl::verify_none);
    client_tls.use_certificate_chain_file(o.folder + certificate_file_name);
    client_tls.use_private_key_file(o.folder + certificate_file_name, net::ssl::context::pem);

    std::atomic<bool> done{false};
    std::mutex mutex;
    std::string speaking_as = o.prefix + "1";
    // Files drip on the network threads: enough of them that pings are still answered.
    io_manager manager("proven peer", 50ms, 8);
    http_server_config config = peer_server(o.source, make_server_tls_context(o.folder + certificate_file_name), 4);
    config.handler = [&](const http_request& request) {
        std::string err;
        const Json body = Json::parse(request.body, err);
        if (request.path == "/api/v1/ping") {
            std::lock_guard<std::mutex> lock(mutex);
            return ping_answer("Proven", speaking_as);
        }
        if (request.path == "/download/v1") return fetch_answer(body, o.bytes, o.rate, done);
        return json_answer(Json::object{{"status", "success"}});
    };
    if (!listen_on(manager, std::move(config))) return 1;
    print("serving");

    std::thread attack([&] {
        if (o.mode == "chat-flood") {
            chat_flood(client_tls, o, o.prefix + "1", done);
        } else if (o.mode == "offer-again") {
            offer_until_taken(client_tls, o, done);
        } else {
            slow_offers(client_tls, o, mutex, speaking_as, done);
        }
    });
    if (o.mode == "offer-again") {
        deliver_again_when_told(client_tls, o);
    } else {
        for (std::string line; std::getline(std::cin, line);) {}
    }
    done = true;
    attack.join();
    manager.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return run_tool("mesk_proven_peer", run, argc, argv); }
