// An address is not an identity: a host X takes the address of a peer H of the victim V,
// while H is away and while H is present (X answers ARP for it, so that V sends what is
// meant for H to X), and a flood of newcomers tries to push H out and take its id. Real
// processes in namespaces; X is mesk_impostor (and mesk_identity_host for the flood). No
// chat of X is kept or shown on V, no chat text, offer or file byte of V reaches X, and
// within a minute of X leaving H's chats and files flow again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Transaction.h>

#include "core_lib/foundation/peer_limits.h"
#include "tests/e2e/impostor_fixture.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/stub_peer.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr auto recovery_limit = 60s;

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

class TakenAddress : public ImpostorFixture {
protected:
    void SetUp() override {
        ImpostorFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // Their history goes both ways, with a file H fetched.
        ASSERT_EQ(type_chat(*honest, victim->id(), "hello-v", "hi")["status"].string_value(), "success");
        ASSERT_FALSE(victim->event("new_chat", 20s, chat_id_is("hello-v")).is_null());
        const std::string first = offer_file("first.bin", 1);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(honest->event("download_completed", 60s, file_is(first)).is_null());
        known_file = first + "/" + first_chat;
        // Neighbour entries are checked again within seconds here, so that what follows
        // X's leaving measures the devices, not the kernel's ARP timers.
        net_->run(v(), {"/usr/bin/env", "sysctl", "-q", "-w", "net.ipv4.neigh.eth0.base_reachable_time_ms=2000",
                        "net.ipv4.neigh.eth0.delay_first_probe_time=1"});
    }

    // The device's hardware address.
    std::string mac_of(const TestDevice& device) const {
        const std::string link = net_->run(device, {"/usr/bin/env", "ip", "-o", "link", "show", "eth0"});
        const auto at = link.find("link/ether ");
        return at == std::string::npos ? "" : link.substr(at + 11, 17);
    }
    // The hardware address V sends to for the address.
    std::string v_sends_to(const std::string& address) const {
        const std::string entry = net_->run(v(), {"/usr/bin/env", "ip", "neigh", "show", address, "dev", "eth0"});
        const auto at = entry.find("lladdr ");
        return at == std::string::npos ? "" : entry.substr(at + 7, 17);
    }

    // A file of random bytes offered by the victim to H; its id ("" when the offer failed).
    std::string offer_file(const std::string& name, std::uint64_t seed) {
        const std::string path = pictures_folder(v()) + name;
        write_random_file(path, 200000, seed);
        const auto offered = offer_files(*victim, h_id, {path});
        if (!offered) return "";
        first_chat = offered->chat_id;
        return offered->file_ids.at(name);
    }

    // X takes H's address (while `arp`, it answers ARP for it) and claims H from there.
    std::unique_ptr<OutputReader> take_address(bool arp, const std::string& certificate) {
        net_->add_address(x(), h().address + "/24");
        std::vector<std::string> options = {"--certificate", certificate, "--fetch", known_file};
        if (arp) options.insert(options.end(), {"--arp", "eth0"});
        return start_impostor(h().address, options);
    }

    // X leaves: it stops and gives the address up.
    clock_type::time_point leave(std::unique_ptr<OutputReader>& impostor) {
        impostor->process().close_input();
        EXPECT_TRUE(impostor->process().wait_exit(30s));
        net_->run(x(), {"/usr/bin/env", "ip", "addr", "del", h().address + "/24", "dev", "eth0"});
        return clock_type::now();
    }

    // What X got while it held the address: nothing of V's chats, offers or files, and
    // every claim it made refused.
    void expect_x_got_nothing(OutputReader& impostor, int* rounds) {
        while (auto line = impostor.take_prefixed("chat ", 0ms)) ADD_FAILURE() << "V sent X a chat: " << *line;
        while (auto line = impostor.take_prefixed("request ", 0ms)) ADD_FAILURE() << "V sent X: " << *line;
        while (auto line = impostor.take_prefixed("fetched ", 0ms)) {
            EXPECT_EQ(line->substr(line->rfind(' ') + 1), "0") << "file bytes went to X: " << *line;
            EXPECT_NE(line->substr(8, 3), "200") << *line;
        }
        while (auto line = impostor.take_prefixed("chat_answer ", 0ms)) {
            ++*rounds;
            EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
        }
    }

    // Nothing that X sent is kept or shown on V.
    void expect_nothing_forged_on_v() {
        EXPECT_TRUE(victim
                        ->event("new_chat", 1s,
                                [](const Json& e) {
                                    return e["info"]["data"].string_value() == "forged" ||
                                           e["info"]["id"].string_value().rfind("impostor-", 0) == 0;
                                })
                        .is_null())
            << "V showed a chat of X's";
        EXPECT_TRUE(victim->events_within("mirror_notification", 1s).empty()) << "V showed a notice of X's";
        const Json chats = victim->request("/get_chats_for_peer",
                                           Json(Json::object{{"peer", h_id}, {"start", "0"}, {"account", ""}}).dump());
        for (const Json& chat : chats["chats"].array_items()) {
            EXPECT_NE(chat["data"].string_value(), "forged") << "V kept a chat of X's: " << chat.dump();
        }
    }

    // V's chat typed while X held the address, and the file offered then, reach H, and
    // H's next chat reaches V, each within the limit of X's leaving.
    void expect_flow_again(clock_type::time_point left, const std::string& chat_id, const std::string& file_id,
                           const std::string& tag) {
        const auto deadline = left + recovery_limit;
        const auto remaining = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
        };
        EXPECT_FALSE(honest->event("new_chat", remaining(), chat_id_is(chat_id)).is_null())
            << "V's chat did not reach H within a minute of X leaving (" << tag << ")";
        EXPECT_FALSE(honest->event("download_completed", remaining(), file_is(file_id)).is_null())
            << "V's file did not reach H within a minute of X leaving (" << tag << ")";
        const std::string back = "back-" + tag;
        EXPECT_EQ(type_chat(*honest, victim->id(), back, "back")["status"].string_value(), "success");
        EXPECT_FALSE(victim->event("new_chat", remaining(), chat_id_is(back)).is_null())
            << "H's chat did not reach V within a minute of X leaving (" << tag << ")";
        std::cerr << tag << ": chats and the file both ways " << seconds_since(left) << " s after X left\n";
    }

    std::string first_chat;
    std::string known_file;  // "FILE_ID/CHAT_ID" of a file V offered H
};

TEST_F(TakenAddress, AHostAtAPeersAddressGetsNothingAndThePeerIsBackWithinAMinuteOfItsLeaving) {
    // While H is away: it quits and its address is free for X.
    ASSERT_TRUE(honest->quit());
    net_->run(h(), {"/usr/bin/env", "ip", "addr", "del", h().address + "/24", "dev", "eth0"});
    auto impostor = take_address(false, "own");
    ASSERT_EQ(type_chat(*victim, h_id, "while-away", "secret while away")["status"].string_value(), "success");
    const std::string away_file = offer_file("away.bin", 2);
    ASSERT_FALSE(away_file.empty());
    // V called H's address and met X's key there.
    EXPECT_FALSE(
        victim->event("peer_key_changed", 30s, [&](const Json& e) { return e["peer_id"].string_value() == h_id; })
            .is_null())
        << "V never called H's address while X held it";
    int rounds = 0;
    while (rounds < 4) {
        auto line = impostor->take_line([](const std::string& l) { return l.rfind("chat_answer ", 0) == 0; }, 20s);
        ASSERT_TRUE(line) << "X is stuck";
        EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
        ++rounds;
    }
    EXPECT_EQ(victim->peers()[h_id], "") << "H's address still counts for H while X holds it";
    const auto left_away = leave(impostor);
    expect_x_got_nothing(*impostor, &rounds);
    expect_nothing_forged_on_v();
    // H comes back at its address with its key.
    net_->add_address(h(), h().address + "/24");
    honest = start_mesk_session(*net_, h());
    ASSERT_TRUE(honest);
    expect_flow_again(left_away, "while-away", away_file, "away");

    // While H is present: X answers ARP for H's address, without a certificate this time.
    ASSERT_TRUE(victim->lists({{h_id, h().address}}, clock_type::now() + 5s));
    impostor = take_address(true, "none");
    ASSERT_TRUE(wait_until([&] { return v_sends_to(h().address) == mac_of(x()); }, 10s))
        << "V still sends to H's hardware address";
    ASSERT_EQ(type_chat(*victim, h_id, "while-present", "secret while present")["status"].string_value(), "success");
    const std::string present_file = offer_file("present.bin", 3);
    ASSERT_FALSE(present_file.empty());
    const auto dropped = clock_type::now() + 30s;
    while (!victim->peers()[h_id].empty() && clock_type::now() < dropped) std::this_thread::sleep_for(200ms);
    EXPECT_EQ(victim->peers()[h_id], "") << "V's calls for H never met X";
    for (int seen = 0; seen < 4;) {
        auto line = impostor->take_line([](const std::string& l) { return l.rfind("chat_answer ", 0) == 0; }, 20s);
        ASSERT_TRUE(line) << "X is stuck";
        EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
        ++seen;
        ++rounds;
    }
    const auto left_present = leave(impostor);
    expect_x_got_nothing(*impostor, &rounds);
    expect_nothing_forged_on_v();
    expect_flow_again(left_present, "while-present", present_file, "present");
    std::cerr << "X made " << rounds << " rounds of claims, every one refused\n";

    // V still knows H by the key H showed first.
    EXPECT_TRUE(victim->quit());
    EXPECT_TRUE(honest->quit());
    auto db = open_app_db(v().data_folder());
    SQLite::Statement key(*db, "select key_sha256 from devices where id = ?");
    key.bind(1, h_id);
    ASSERT_TRUE(key.executeStep());
    EXPECT_EQ(key.getColumn(0).getString(), h_key);
}

TEST_F(TakenAddress, ANewcomerFloodNeitherPushesThePeerOutNorHandsOverItsId) {
    // A device table all but full of devices met once (a key pinned, no history), so
    // that newcomers need room.
    {
        auto db = open_app_db(v().data_folder());
        SQLite::Transaction seeding(*db);
        for (std::size_t i = 0; i + 3 < vandrel::limits::stored_devices; ++i) {
            SQLite::Statement insert(
                *db, "insert into devices (id, alias, key_sha256, date_updated) values (?, 'Met once', ?, 1)");
            insert.bind(1, "met-" + std::to_string(i));
            insert.bind(2, std::string(64, 'a'));
            insert.exec();
        }
        seeding.commit();
    }
    // Newcomers from every address X can take, for a while.
    std::vector<std::string> sources = net_->add_many_addresses(x(), 150, 0);
    std::string joined;
    for (const std::string& source : sources) joined += (joined.empty() ? "" : ",") + source;
    OutputReader flood(
        net_->start(x(), {MESK_IDENTITY_HOST_BINARY, "--folder", x().root + "/host", "--target", v().address,
                          "--sources", joined, "--mode", "fresh", "--prefix", "new", "--rounds", "0"}));
    ASSERT_TRUE(flood.take_prefixed("serving", 20s));
    std::this_thread::sleep_for(15s);
    flood.process().close_input();
    ASSERT_TRUE(flood.take_prefixed("announced ", 30s)) << "the flood did not end";
    // Its sockets go with it; X serves from one of those addresses next.
    ASSERT_TRUE(flood.process().wait_exit(30s)) << "the flood did not end";
    // Then X claims H's id from one of its addresses, with its own key.
    auto impostor = std::make_unique<OutputReader>(net_->start(
        x(), {MESK_IMPOSTOR_BINARY, "--folder", x().root + "/impostor", "--claim", h_id, "--target", v().address,
              "--receiver", victim->id(), "--source", sources.front(), "--fetch", known_file}));
    ASSERT_TRUE(impostor->take_prefixed("serving", 30s));
    for (int i = 0; i < 4; ++i) {
        auto line = impostor->take_prefixed("chat_answer ", 20s);
        ASSERT_TRUE(line) << "X is stuck";
        EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
    }
    impostor->process().close_input();
    EXPECT_TRUE(impostor->process().wait_exit(30s));
    int rounds = 0;
    expect_x_got_nothing(*impostor, &rounds);
    expect_nothing_forged_on_v();
    // H is still listed at its address, and chats flow both ways.
    EXPECT_EQ(victim->peers()[h_id], h().address) << "the flood pushed H out";
    ASSERT_EQ(type_chat(*victim, h_id, "after-flood", "still here")["status"].string_value(), "success");
    EXPECT_FALSE(honest->event("new_chat", 30s, chat_id_is("after-flood")).is_null());
    ASSERT_EQ(type_chat(*honest, victim->id(), "after-flood-back", "yes")["status"].string_value(), "success");
    EXPECT_FALSE(victim->event("new_chat", 30s, chat_id_is("after-flood-back")).is_null());

    EXPECT_TRUE(victim->quit());
    EXPECT_TRUE(honest->quit());
    auto db = open_app_db(v().data_folder());
    // Strangers' rows: known peers (H) are kept beside them.
    SQLite::Statement rows(*db, "select count(*) from devices where known = 0");
    ASSERT_TRUE(rows.executeStep());
    EXPECT_LE(rows.getColumn(0).getInt64(), static_cast<long long>(vandrel::limits::stored_devices));
    std::cerr << rows.getColumn(0).getInt64() << " strangers stored after the flood\n";
    SQLite::Statement key(*db, "select key_sha256 from devices where id = ?");
    key.bind(1, h_id);
    ASSERT_TRUE(key.executeStep()) << "H's row was evicted";
    EXPECT_EQ(key.getColumn(0).getString(), h_key) << "H's id went to another key";
}

}  // namespace
