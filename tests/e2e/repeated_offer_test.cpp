// An offer that its sender delivers again, because the receiver's answer came too late
// for it (the receiver stalled, its chat lane with it) or was lost, changes nothing on the
// receiver: it is shown once, the file under way keeps what it holds and goes on from
// it, and the file the user stopped stays stopped. The sender is a host that proves an id
// of its own (mesk_proven_peer), so that it delivers the offer again when told.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t file_bytes = std::uint64_t{64} << 20;
constexpr std::uint64_t sender_rate = std::uint64_t{256} << 10;

// A file's status and the bytes the receiver's store holds for it, read beside mesk.
std::pair<std::string, std::uint64_t> stored_file(const TestDevice& device, const std::string& id) {
    try {
        SQLite::Database db(device.data_folder() + "app.db", SQLite::OPEN_READWRITE, 5000);
        SQLite::Statement select(db,
                                 "select status, coalesce(bytes_transferred, 0) from files_to_receive where id = ?");
        select.bind(1, id);
        if (select.executeStep()) {
            return {select.getColumn(0).getString(), static_cast<std::uint64_t>(select.getColumn(1).getInt64())};
        }
    } catch (const std::exception&) {}
    return {"", 0};
}

// "fetch FILE_ID OFFSET" as the sender prints it.
std::pair<std::string, std::uint64_t> fetch_of(const std::string& line) {
    const std::size_t space = line.find(' ', 6);
    return {line.substr(6, space - 6), std::stoull(line.substr(space + 1))};
}

class RepeatedOffer : public NetworkFixture<2> {
protected:
    const TestDevice& sender() const { return net_->device(0); }
    const TestDevice& receiver() const { return net_->device(1); }
};

TEST_F(RepeatedOffer, AnOfferDeliveredAgainToAStalledReceiverChangesNothing) {
    auto b = start_mesk_session(*net_, receiver());
    ASSERT_TRUE(b);
    OutputReader a(net_->start(
        sender(), {MESK_PROVEN_PEER_BINARY, "--folder", sender().root + "/proven", "--target", receiver().address,
                   "--receiver", b->id(), "--source", sender().address, "--mode", "offer-again", "--prefix", "again",
                   "--bytes", std::to_string(file_bytes), "--rate", std::to_string(sender_rate)}));
    ASSERT_TRUE(a.take_prefixed("serving", 20s)) << "the sender did not listen";
    ASSERT_TRUE(a.take_prefixed("offered ", 60s)) << "the offer was not taken";
    const std::string offer_id = "offer-again1";
    const auto is_offer = [&](const Json& e) { return e["info"]["id"].string_value() == offer_id; };
    ASSERT_FALSE(b->event("new_chat", 30s, is_offer).is_null());

    // B fetches one file at a time from its sender: the first runs, the other waits.
    const auto first = a.take_prefixed("fetch ", 30s);
    ASSERT_TRUE(first) << "B fetched nothing";
    const std::string running = fetch_of(*first).first;
    const std::string other = running == "file-again1-a" ? "file-again1-b" : "file-again1-a";
    ASSERT_TRUE(wait_for_size(partial_file(downloads_folder(receiver()), running), sender_rate, 30s));

    // The user stops the download and takes up the running file again: it goes on from
    // what it holds, the other stays stopped.
    ASSERT_EQ(b->request("/stop_download", Json(Json::object{{"id", offer_id}}).dump())["status"], "success");
    ASSERT_FALSE(b->event("download_error", 30s, file_is(running)).is_null());
    const std::uint64_t held = stored_file(receiver(), running).second;
    ASSERT_GT(held, 0u) << "the stop kept nothing of the running file";
    ASSERT_EQ(b->request("/download_file",
                         Json(Json::object{{"file_id", running}, {"download_id", offer_id}}).dump())["status"],
              "success");
    const auto resumed = a.take_prefixed("fetch " + running + " ", 30s);
    ASSERT_TRUE(resumed) << "the running file was not taken up again";
    EXPECT_GT(fetch_of(*resumed).second, 0u) << "the running file started again from 0";
    ASSERT_EQ(stored_file(receiver(), other).first, "stopped");

    // B stalls while the offer comes again: its answer comes too late for the sender,
    // which gives up on it and delivers the offer once more.
    a.process().write_line("open");
    ASSERT_TRUE(a.take_prefixed("opened", 20s));
    b->process().send_signal(SIGSTOP);
    a.process().write_line("again 2");
    const auto late = a.take_prefixed("again ", 20s);
    b->process().send_signal(SIGCONT);
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, "again none") << "B answered while it was stopped";
    a.process().write_line("again 0");
    const auto answered = a.take_prefixed("again ", 60s);
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, "again success");

    // Shown once; the running file keeps what it holds and goes on; the stopped file
    // stays stopped and is never fetched.
    for (const Json& again : b->events_within("new_chat", 2s)) {
        if (is_offer(again)) ADD_FAILURE() << "the offer was shown again: " << again.dump();
    }
    const auto [status, bytes] = stored_file(receiver(), running);
    EXPECT_EQ(status, "queued");
    EXPECT_GE(bytes, held) << "the running file lost what it held";
    EXPECT_EQ(stored_file(receiver(), other).first, "stopped") << "the stopped file was taken back to the queue";
    while (const auto fetch = a.take_prefixed("fetch ", 1s)) {
        const auto [file, offset] = fetch_of(*fetch);
        EXPECT_NE(file, other) << "the stopped file was fetched";
        EXPECT_GT(offset, 0u) << file << " was fetched again from its start";
    }
    a.process().close_input();
    EXPECT_TRUE(a.process().wait_exit(20s));
    EXPECT_TRUE(b->quit());
}

}  // namespace
