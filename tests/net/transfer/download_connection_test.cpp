// One sender's "/download/v1" requests: a kept-alive connection carries the sender's
// next file, each way an answer can end leaves its word, nothing past the file's size
// is written, and only the sender's own server is asked.
#include "core_lib/net/transfer/download_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/net/transfer/piece_writer.h"
#include "core_lib/net/transfer/transfer_errors.h"
#include "tests/net/transfer/download_fixture.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using namespace testing;

class DownloadConnection : public testing::download_fixture {};

// A sender's files, too large to run side by side, follow each other on one kept-alive
// connection; a sender that closes it after an answer is called anew for the next file.
TEST_F(DownloadConnection, ASendersFilesFollowEachOtherOnOneConnectionWhileItIsKept) {
    const struct {
        way how;
        bool one_connection;
    } cases[] = {{way::whole, true}, {way::closing, false}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string download = "down-" + std::to_string(++n);
        std::vector<std::string> ids;
        for (int i = 0; i < 4; ++i) {
            ids.push_back(download + "-f" + std::to_string(i));
            offer(download, ids.back(), ids.back() + ".txt", patterned(70000 + i), c.how);
        }
        start();
        for (const std::string& id : ids) ASSERT_TRUE(ends_as(id, "complete")) << id;
        std::set<std::uint16_t> ports;
        for (const auto& r : a->received(download_path)) {
            if (parse(r.body)["chat_id"].string_value() == download) ports.insert(r.from_port);
        }
        EXPECT_EQ(ports.size(), c.one_connection ? 1u : ids.size()) << download;
        for (const std::string& id : ids)
            EXPECT_EQ(read_all(received + id + ".txt"), patterned(70000 + (id.back() - '0')));
    }
    EXPECT_TRUE(events("download_error").empty());
}

// A refusal ends its file at once; a connection that broke, or an answer that ended
// short, is told and tried again from what was kept, a bounded number of times, and then
// ends with its word. The queue goes on meanwhile.
TEST_F(DownloadConnection, EachFailureEndsItsFileWithItsWordAndTheQueueGoesOn) {
    const std::string bytes = patterned(50000);
    const unsigned tries = 1 + services.net().config.download_retries;
    const struct {
        std::string id;
        way how;
        std::string word;
        unsigned tries;  // the first and each try again
    } cases[] = {
        {"f-404", way::not_found, transfer_error::remote_file_not_found, 1},
        {"f-403", way::paused, transfer_error::remote_file_paused, 1},
        {"f-500", way::server_error, transfer_error::connection_closed, 1},
        {"f-short", way::short_body, transfer_error::connection_closed, tries},
        {"f-cut", way::cut, transfer_error::connection_closed, tries},
    };
    for (const auto& c : cases) offer("down-1", c.id, c.id + ".bin", bytes, c.how);
    offer("down-1", "f-good", "good.bin", bytes);
    start();
    for (const auto& c : cases) {
        ASSERT_TRUE(ends_as(c.id, "error")) << c.id;
        ASSERT_TRUE(wait_until([&] { return events("download_error", c.id).size() == c.tries; })) << c.id;
        for (const Json& error : events("download_error", c.id)) {
            EXPECT_EQ(error.dump(), R"({"action": "download_error", "chat_id": "down-1", "error": ")" + c.word +
                                        R"(", "file_id": ")" + c.id + R"("})");
        }
        // Each try goes on from what the last one kept (a request on a kept connection
        // that the sender closed goes again on a new one).
        const std::vector<std::string> offsets = requested_offsets(c.id);
        ASSERT_GE(offsets.size(), c.tries) << c.id;
        if (c.tries == 1) {
            EXPECT_EQ(offsets.size(), 1u) << c.id;
        }
        EXPECT_EQ(offsets.front(), "0") << c.id;
        for (std::size_t i = 1; i < offsets.size(); ++i)
            EXPECT_GE(std::stoull(offsets[i]), std::stoull(offsets[i - 1])) << c.id;
        const std::string kept = read_all(received + partial(c.id));
        EXPECT_GE(kept.size(), std::stoull(offsets.back())) << c.id;
        EXPECT_EQ(kept, bytes.substr(0, kept.size())) << c.id;
        EXPECT_FALSE(exists(c.id + ".bin")) << c.id;
    }
    ASSERT_TRUE(ends_as("f-good", "complete"));

    // Queued again, a cut file goes on from what it kept.
    const std::string kept = read_all(received + partial("f-short"));
    set_way("f-short", way::whole);
    queue_download("f-short", "down-1");
    ASSERT_TRUE(ends_as("f-short", "complete"));
    EXPECT_EQ(requested_offsets("f-short").back(), std::to_string(kept.size()));
    EXPECT_EQ(read_all(received + "f-short.bin"), bytes);
}

TEST_F(DownloadConnection, NothingPastTheAnnouncedSizeIsWritten) {
    offer("down-1", "f-long", "long.bin", "exact", way::long_body);
    start();
    ASSERT_TRUE(ends_as("f-long", "complete"));
    EXPECT_EQ(read_all(received + "long.bin"), "exact");
}

TEST_F(DownloadConnection, OnlyTheSendersOwnServerIsFetchedFrom) {
    db_set_device_key(a_id, std::string(64, '0'));
    offer("down-1", "f-a", "a.bin", "bytes");
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-a").empty(); }));
    EXPECT_EQ(status("f-a"), "error");
    EXPECT_EQ(events("download_error", "f-a").at(0)["error"].string_value(), transfer_error::could_not_connect);
    EXPECT_TRUE(get_peer_ip(a_id).empty()) << "the address is forgotten";
    EXPECT_EQ(a->count(download_path), 0u);
}

TEST_F(DownloadConnection, ASenderThatNeverTakesTheConnectionIsUnreachable) {
    // A listener whose one place in its queue is taken: further connections hang.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(a->port());
    at.sin_addr.s_addr = htonl(0x7F000004);  // 127.0.0.4
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 3; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);  // in progress, or queued
        fillers.push_back(filler);
    }
    set_peer_ip(a_id, "127.0.0.4");
    offer("down-1", "f-a", "a.bin", "bytes");
    start();
    ASSERT_TRUE(wait_until([&] { return !events("download_error", "f-a").empty(); }));
    EXPECT_EQ(events("download_error", "f-a").at(0)["error"].string_value(), transfer_error::could_not_connect);
    EXPECT_TRUE(get_peer_ip(a_id).empty());
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

// The connection alone, on an io_context of the test's own and with no core: a record
// that keeps its bytes in memory, and the stub of sender A.
class memory_output : public mesk_output {
public:
    bool create() override { return true; }
    std::uint32_t write(const char* bytes, std::uint32_t length, std::string& failure) override {
        const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(length, room - held.size()));
        held.append(bytes, count);
        if (count < length) failure = "No space left on device";
        return count;
    }
    bool finish() override { return true; }
    bool discard() override { return true; }
    bool flush(std::string& /*failure*/) override { return true; }

    std::string held;
    std::size_t room = std::string::npos;  // what the disk takes
};

class DownloadConnectionAlone : public ::testing::Test {
protected:
    struct offered_file {
        unsigned status = 200;
        std::string body;
    };

    void SetUp() override {
        ASSERT_TRUE(peer.listening());
        peer.answer_with(download_path, [this](const http_request& request) {
            std::lock_guard<std::mutex> lock(mutex);
            const offered_file& file = files[parse(request.body)["file_id"].string_value()];
            http_answer out;
            out.status = file.status;
            out.body = file.body;
            return out;
        });
        calls.no_data_timeout = 3s;
        calls.unreachable = [this](const std::string& device) { unreachable.push_back(device); };
        calls.set_status = [this](const mesk_output&, const std::string& status) { statuses.push_back(status); };
        calls.save_progress = [](const mesk_output&) {};
        calls.report_progress = [this](const mesk_output&) { ++reports; };
    }

    void offer(const std::string& id, offered_file file) {
        std::lock_guard<std::mutex> lock(mutex);
        files[id] = std::move(file);
    }
    std::shared_ptr<memory_output> record(const std::string& id, std::uint64_t size) const {
        auto made = std::make_shared<memory_output>();
        made->file_id = id;
        made->chat_id = "down-1";
        made->device = a_id;
        made->peer_address = a_address;
        made->total_bytes = size;
        made->last_data_ms = now_ms();
        return made;
    }
    static std::string request_for(const std::string& id) {
        return Json(Json::object{{"chat_id", "down-1"}, {"file_id", id}, {"offset", "0"}}).dump();
    }
    // Until the connection ends its file and stops the context.
    void run() {
        io.restart();
        io.run_for(20s);
    }

    stub_peer peer{a_address, 0, a_id};
    const boost::asio::ip::tcp::endpoint to{boost::asio::ip::make_address(a_address), peer.port()};
    const std::string key = certificate_key_sha256(test::test_certificate_path());
    boost::asio::io_context io;
    std::mutex mutex;
    std::map<std::string, offered_file> files;
    download_connection_calls calls;
    std::vector<std::string> unreachable;
    std::vector<std::string> statuses;
    int reports = 0;
};

// Each answer's word, and whether the ending may pass: "later" (503, 429, 502, 504) and
// an answer that ended short are tried again; a refusal or a full disk is not. Without
// a writer each piece is written at once; with one, a file of many pieces is written
// while its next pieces arrive, and ends only once all of them are written.
TEST_F(DownloadConnectionAlone, EachAnswerEndsTheFileWithItsWord) {
    const std::string bytes = patterned(3000000);
    const std::size_t half = 1500000;
    const struct {
        std::string id;
        offered_file answer;
        std::size_t room;
        std::string held;  // what reaches the file
        std::string word;
        std::vector<std::string> statuses;
        bool may_retry;
    } cases[] = {
        {"f-whole", {200, bytes}, std::string::npos, bytes, "", {}, false},
        {"f-404", {404, ""}, std::string::npos, "", transfer_error::remote_file_not_found, {"error"}, false},
        {"f-403", {403, ""}, std::string::npos, "", transfer_error::remote_file_paused, {"error"}, false},
        {"f-500", {500, bytes}, std::string::npos, "", transfer_error::connection_closed, {}, false},
        {"f-503", {503, ""}, std::string::npos, "", transfer_error::remote_busy, {}, true},
        {"f-429", {429, ""}, std::string::npos, "", transfer_error::remote_busy, {}, true},
        {"f-502", {502, ""}, std::string::npos, "", transfer_error::remote_busy, {}, true},
        {"f-504", {504, ""}, std::string::npos, "", transfer_error::remote_busy, {}, true},
        {"f-short",
         {200, bytes.substr(0, half)},
         std::string::npos,
         bytes.substr(0, half),
         transfer_error::connection_closed,
         {},
         true},
        // Whole, with more after it: nothing to try again.
        {"f-long", {200, bytes + "and more"}, std::string::npos, bytes, transfer_error::connection_closed, {}, false},
        {"f-full-disk", {200, bytes}, half, bytes.substr(0, half), "No space left on device", {}, false},
    };
    for (const bool with_writer : {false, true}) {
        piece_writer writer;
        calls.writer = with_writer ? &writer : nullptr;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id + (with_writer ? " through the writer" : " written at once"));
            offer(c.id, c.answer);
            statuses.clear();
            const auto file = record(c.id, bytes.size());
            file->room = c.room;
            auto connection = std::make_shared<download_connection>(io, file, calls);
            connection->start(to, request_for(c.id), key, {});
            run();
            EXPECT_TRUE(file->done);
            EXPECT_EQ(file->held.size(), c.held.size());
            EXPECT_TRUE(file->held == c.held);
            EXPECT_EQ(file->bytes_transferred, c.held.size());
            EXPECT_EQ(file->error, c.word);
            EXPECT_EQ(file->may_retry, c.may_retry);
            EXPECT_EQ(statuses, c.statuses);
            EXPECT_EQ(connection->reusable(), c.word.empty());
            connection->close();
        }
        // What the writer still holds reports back before the writer goes.
        writer.stop();
        io.restart();
        io.poll();
    }
    EXPECT_TRUE(unreachable.empty());
    EXPECT_GT(reports, 0);
}

TEST_F(DownloadConnectionAlone, AKeptConnectionCarriesTheNextFile) {
    offer("f-1", {200, "first"});
    offer("f-2", {200, "second"});
    const auto first = record("f-1", 5);
    auto connection = std::make_shared<download_connection>(io, first, calls);
    connection->start(to, request_for("f-1"), key, {});
    run();
    ASSERT_TRUE(connection->reusable());
    EXPECT_TRUE(connection->goes_to(to, key));
    EXPECT_FALSE(connection->goes_to(to, std::string(64, '0')));
    const auto second = record("f-2", 6);
    connection->reuse(second, request_for("f-2"));
    run();
    EXPECT_EQ(first->held, "first");
    EXPECT_EQ(second->held, "second");
    const auto requests = peer.received(download_path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].from_port, requests[1].from_port) << "the second file took a new connection";
}

// A file that follows has its request sent behind the current one's and its answer read
// on the same connection once the current answer ended whole; after any other ending it
// is never started.
TEST_F(DownloadConnectionAlone, AFollowingFileGoesOnOnlyAfterAWholeAnswer) {
    const struct {
        unsigned first_status;
        bool carried;
    } cases[] = {{200, true}, {404, false}, {403, false}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first_status);
        const std::string first_id = "f-first-" + std::to_string(++n);
        const std::string second_id = "f-second-" + std::to_string(n);
        offer(first_id, {c.first_status, c.first_status == 200 ? "first" : ""});
        offer(second_id, {200, "second"});
        const auto first = record(first_id, 5);
        const auto second = record(second_id, 6);
        const std::size_t asked_before = peer.received(download_path).size();
        auto connection = std::make_shared<download_connection>(io, first, calls);
        connection->start(to, request_for(first_id), key, {});
        connection->follow(second, request_for(second_id));
        run();
        ASSERT_TRUE(first->done);
        EXPECT_EQ(connection->carries(*second), c.carried);
        if (c.carried) {
            EXPECT_EQ(first->held, "first");
            run();
            EXPECT_TRUE(second->done);
            EXPECT_EQ(second->held, "second");
            EXPECT_TRUE(connection->reusable());
            const auto asked = peer.received(download_path);
            ASSERT_EQ(asked.size(), asked_before + 2);
            EXPECT_EQ(asked[asked_before].from_port, asked[asked_before + 1].from_port) << "one connection";
        } else {
            EXPECT_FALSE(second->done);
            EXPECT_TRUE(second->held.empty()) << "a file that never started got bytes";
            EXPECT_FALSE(connection->reusable());
        }
        connection->close();
    }
}

TEST_F(DownloadConnectionAlone, AServerWithAnotherKeyIsNotTheSender) {
    offer("f-1", {200, "bytes"});
    const auto file = record("f-1", 5);
    auto connection = std::make_shared<download_connection>(io, file, calls);
    connection->start(to, request_for("f-1"), std::string(64, '0'), {});
    run();
    EXPECT_TRUE(file->done);
    EXPECT_EQ(file->error, transfer_error::could_not_connect);
    EXPECT_EQ(unreachable, std::vector<std::string>{a_id});
    EXPECT_TRUE(file->held.empty());
    EXPECT_EQ(peer.count(download_path), 0u) << "a request went to a server that is not the sender";
}

}  // namespace
}  // namespace vandrel
