// A key change is told only where the peer is, and the user's remedy hands its id to
// nobody else: a victim V, its peer H and a host X (mesk_impostor, with a key of its own
// and H's id; mesk_announce_flood for forged datagrams), real processes in namespaces.
// X claiming H from its own address is no key change and un-proves nothing, even while
// V's user erases H's conversation; X taking H's address is told with X's key; forged
// announces rename nobody; H made anew is told and works both ways after one erase; H
// made anew and then X at H's address leave the erase pinning neither key; hundreds of
// X's ids (mesk_identity_host) whose keys change keep no warning of H's from being told
// and trusted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/public_key.h"
#include "core_lib/net/http/certificate.h"
#include "tests/e2e/impostor_fixture.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/stub_peer.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

class KeyChanges : public ImpostorFixture {
protected:
    std::string x_key() const {
        return vandrel::certificate_key_sha256(x_folder() + "/" + vandrel::certificate_file_name);
    }

    // A file of random bytes offered by V to H; its "FILE_ID/CHAT_ID" ("" when the offer failed).
    std::string offer_to_h(const std::string& name, std::uint64_t seed) {
        const std::string path = pictures_folder(v()) + name;
        write_random_file(path, 200000, seed);
        const auto offered = offer_files(*victim, h_id, {path});
        return offered ? offered->file_ids.at(name) + "/" + offered->chat_id : "";
    }

    // X claims H's id from the source (an address of its own, or H's once it took it, when
    // it also answers ARP for it), a round every `every`; with `fetch`, it asks V for that
    // file too.
    std::unique_ptr<OutputReader> claim_h(const std::string& source, const std::string& fetch,
                                          std::chrono::milliseconds every = 500ms) {
        std::vector<std::string> options = {"--every", std::to_string(every.count())};
        if (!fetch.empty()) options.insert(options.end(), {"--fetch", fetch});
        if (source != x().address) options.insert(options.end(), {"--arp", "eth0"});
        return start_impostor(source, options);
    }

    // The next of X's claims by chat, refused; false when none came within 20 s.
    static bool next_refusal(OutputReader& impostor) {
        auto line = impostor.take_prefixed("chat_answer ", 20s);
        if (!line) return false;
        EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
        return true;
    }

    // X stops; nothing of V's chats, offers or files went to it.
    static void stop_and_expect_nothing_sent(OutputReader& impostor) {
        impostor.process().close_input();
        EXPECT_TRUE(impostor.process().wait_exit(30s));
        while (auto line = impostor.take_prefixed("chat ", 0ms)) ADD_FAILURE() << "V sent X a chat: " << *line;
        while (auto line = impostor.take_prefixed("request ", 0ms)) ADD_FAILURE() << "V sent X: " << *line;
        while (auto line = impostor.take_prefixed("fetched ", 0ms)) {
            EXPECT_EQ(line->substr(line->rfind(' ') + 1), "0") << "file bytes went to X: " << *line;
        }
        while (auto line = impostor.take_prefixed("chat_answer ", 0ms)) {
            EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
        }
    }

    // A warning of V's about H, within the limit; null when none came.
    Json warning_about_h(std::chrono::milliseconds limit) {
        return victim->event("peer_key_changed", limit,
                             [&](const Json& e) { return e["peer_id"].string_value() == h_id; });
    }

    // V's record of H.
    Json h_as_v_lists_it() {
        const Json reply = victim->request("/get_recently_changed_devices", R"({"last_pull_devices": "0"})");
        for (const Json& d : reply["devices"].array_items()) {
            if (d["id"].string_value() == h_id) return d;
        }
        return nullptr;
    }

    // A chat each way and a file from V reach their peer, each within the limit.
    void expect_flow_both_ways(const std::string& tag, std::chrono::milliseconds limit = 30s) {
        const std::string to_h = "to-h-" + tag;
        EXPECT_EQ(type_chat(*victim, h_id, to_h, "for H only")["status"].string_value(), "success");
        EXPECT_FALSE(honest->event("new_chat", limit, chat_id_is(to_h)).is_null()) << to_h << " did not reach H";
        const std::string to_v = "to-v-" + tag;
        EXPECT_EQ(type_chat(*honest, victim->id(), to_v, "from H")["status"].string_value(), "success");
        EXPECT_FALSE(victim->event("new_chat", limit, chat_id_is(to_v)).is_null()) << to_v << " did not reach V";
        const std::string file = offer_to_h(tag + ".bin", tag.size());
        ASSERT_FALSE(file.empty());
        EXPECT_FALSE(honest->event("download_completed", limit, file_is(file.substr(0, file.find('/')))).is_null())
            << "V's file did not reach H";
    }

    // H's certificate made anew (a new key, the same id, its store kept); the new key.
    std::string make_h_anew() {
        EXPECT_TRUE(honest->quit());
        for (const std::string& file :
             {vandrel::certificate_file_name, std::string("key.pem"), std::string("cert.pem")}) {
            EXPECT_EQ(std::remove((h().data_folder() + file).c_str()), 0) << file;
        }
        honest = start_mesk_session(*net_, h());
        EXPECT_TRUE(honest);
        return vandrel::certificate_key_sha256(h().data_folder() + vandrel::certificate_file_name);
    }

    std::string erase_h() {
        const Json reply = victim->request("/erase_chats_for_peer", Json(Json::object{{"peer", h_id}}).dump());
        EXPECT_EQ(reply["status"].string_value(), "success") << reply.dump();
        return reply["key_kept"].string_value();
    }

    // V's pinned key for H, read once V quit.
    std::string pinned_for_h() {
        EXPECT_TRUE(victim->quit());
        auto db = open_app_db(v().data_folder());
        SQLite::Statement key(*db, "select key_sha256 from devices where id = ?");
        key.bind(1, h_id);
        return key.executeStep() ? key.getColumn(0).getString() : "";
    }
};

TEST_F(KeyChanges, AHostClaimingThePeerFromItsOwnAddressIsNoKeyChangeAndUnprovesNothing) {
    const std::string known_file = offer_to_h("known.bin", 1);
    ASSERT_FALSE(known_file.empty());
    auto impostor = claim_h(x().address, known_file);
    ASSERT_TRUE(impostor->take_prefixed("pinged", 30s)) << "V never called X: its claim was not tried";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(next_refusal(*impostor)) << "X is stuck";
    EXPECT_TRUE(warning_about_h(2s).is_null()) << "X's claim was told as H's key change";
    EXPECT_EQ(victim->peers()[h_id], h().address) << "X's claim un-proved H";
    expect_flow_both_ways("during-claims");
    stop_and_expect_nothing_sent(*impostor);
    EXPECT_TRUE(warning_about_h(0ms).is_null());
    EXPECT_EQ(pinned_for_h(), h_key);
}

TEST_F(KeyChanges, AHostClaimingThePeerFiveTimesASecondWhileTheUserErasesGetsNothingAndThePeerGetsAll) {
    const std::string known_file = offer_to_h("known.bin", 2);
    ASSERT_FALSE(known_file.empty());
    auto impostor = claim_h(x().address, known_file, 200ms);
    ASSERT_TRUE(impostor->take_prefixed("pinged", 30s)) << "V never called X: its claim was not tried";
    // The user erases H's conversation, again and again while X claims.
    for (int erase = 0; erase < 3; ++erase) {
        EXPECT_EQ(victim->request("/erase_chats_for_peer", Json(Json::object{{"peer", h_id}}).dump())["status"]
                      .string_value(),
                  "success");
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(next_refusal(*impostor)) << "X is stuck";
    }
    EXPECT_TRUE(warning_about_h(0ms).is_null()) << "X's claim was told as H's key change";
    // V's next chat and file go to H, while X goes on claiming.
    expect_flow_both_ways("after-erase");
    EXPECT_EQ(victim->peers()[h_id], h().address);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(next_refusal(*impostor)) << "X is stuck";
    stop_and_expect_nothing_sent(*impostor);
    EXPECT_TRUE(victim
                    ->event("new_chat", 1s,
                            [](const Json& e) { return e["info"]["id"].string_value().rfind("impostor-", 0) == 0; })
                    .is_null())
        << "V took a chat of X's";
    EXPECT_EQ(pinned_for_h(), h_key) << "H's id went to another key";
}

TEST_F(KeyChanges, AHostTakingThePeersAddressAfterAClaimFromItsOwnIsToldWithItsKey) {
    auto impostor = claim_h(x().address, "");
    ASSERT_TRUE(impostor->take_prefixed("pinged", 30s)) << "V never called X: its claim was not tried";
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(next_refusal(*impostor)) << "X is stuck";
    stop_and_expect_nothing_sent(*impostor);
    EXPECT_TRUE(warning_about_h(0ms).is_null()) << "X's claim from its own address was told as H's key change";

    // H goes away and X takes its address, with the same key.
    ASSERT_TRUE(honest->quit());
    net_->run(h(), {"/usr/bin/env", "ip", "addr", "del", h().address + "/24", "dev", "eth0"});
    net_->add_address(x(), h().address + "/24");
    impostor = claim_h(h().address, "");
    ASSERT_EQ(type_chat(*victim, h_id, "while-taken", "secret")["status"].string_value(), "success");
    const Json warning = warning_about_h(30s);
    ASSERT_FALSE(warning.is_null()) << "X at H's address was not told";
    EXPECT_EQ(warning["address"].string_value(), h().address);
    EXPECT_EQ(warning["fingerprint"].string_value(), x_key());
    ASSERT_TRUE(next_refusal(*impostor)) << "X is stuck";
    stop_and_expect_nothing_sent(*impostor);
    EXPECT_EQ(pinned_for_h(), h_key);
}

TEST_F(KeyChanges, ForgedAnnouncesFromThePeersAddressLeaveItsAliasAndModel) {
    const Json before = h_as_v_lists_it();
    ASSERT_FALSE(before.is_null());
    // Three from H's address (X neither takes it nor answers for it), then one from X's
    // own, whose answer shows that the three arrived before it.
    OutputReader flood(net_->start(x(), {MESK_ANNOUNCE_FLOOD_BINARY, "--target", v().address, "--own-id", victim->id(),
                                         "--count", "4", "--sources", x().address, "--forge-from", h().address,
                                         "--text", h_id + "|windows/Forged PC|Mallory", "--linger", "1"}));
    const auto replies = flood.take_prefixed("replies ", 30s);
    ASSERT_TRUE(replies);
    ASSERT_NE(*replies, "replies 0") << "V never answered: the announces did not arrive";
    EXPECT_FALSE(wait_until(
        [&] {
            const Json now = h_as_v_lists_it();
            return now["alias"] != before["alias"] || now["sys_info"] != before["sys_info"] ||
                   now["ip"] != before["ip"];
        },
        3s))
        << "a datagram renamed H: " << h_as_v_lists_it().dump();
    // What H says of itself over its key still counts.
    EXPECT_EQ(honest->request("/new_settings", R"({"alias": "Hazel"})")["status"].string_value(), "success");
    EXPECT_TRUE(wait_until([&] { return h_as_v_lists_it()["alias"].string_value() == "Hazel"; }, 30s))
        << "H's new alias never reached V";
    EXPECT_EQ(h_as_v_lists_it()["sys_info"], before["sys_info"]);
}

TEST_F(KeyChanges, APeerMadeAnewAtItsAddressIsToldAndWorksBothWaysAfterOneErase) {
    const std::string new_key = make_h_anew();
    ASSERT_TRUE(honest);
    ASSERT_EQ(new_key.size(), 64u);
    ASSERT_NE(new_key, h_key);
    const Json warning = warning_about_h(30s);
    ASSERT_FALSE(warning.is_null()) << "H's new key was not told";
    EXPECT_EQ(warning["address"].string_value(), h().address);
    EXPECT_EQ(warning["fingerprint"].string_value(), new_key);

    EXPECT_EQ(erase_h(), "");
    expect_flow_both_ways("made-anew");
    EXPECT_TRUE(warning_about_h(0ms).is_null()) << "told again after the erase";
    EXPECT_EQ(pinned_for_h(), new_key);
}

// H made anew is told with its new key; then X takes H's address and shows its own: a
// second warning. The user could not have checked which of the two is H's: the erase
// pins neither, says why, and H keeps the key V had.
TEST_F(KeyChanges, TwoNewKeysToldWhereThePeerWasLeaveTheErasePinningNeither) {
    const std::string new_key = make_h_anew();
    ASSERT_TRUE(honest);
    const Json first = warning_about_h(30s);
    ASSERT_FALSE(first.is_null()) << "H's new key was not told";
    EXPECT_EQ(first["fingerprint"].string_value(), new_key);

    ASSERT_TRUE(honest->quit());
    net_->run(h(), {"/usr/bin/env", "ip", "addr", "del", h().address + "/24", "dev", "eth0"});
    net_->add_address(x(), h().address + "/24");
    auto impostor = claim_h(h().address, "");
    const Json second = warning_about_h(40s);
    ASSERT_FALSE(second.is_null()) << "X at H's address was not told";
    EXPECT_EQ(second["address"].string_value(), h().address);
    EXPECT_EQ(second["fingerprint"].string_value(), x_key());

    EXPECT_EQ(erase_h(), "several_new_keys");
    EXPECT_TRUE(victim->request("/get_chats_for_peer", Json(Json::object{{"peer", h_id}}).dump())["chats"]
                    .array_items()
                    .empty())
        << "the conversation was not cleared";
    stop_and_expect_nothing_sent(*impostor);
    EXPECT_EQ(pinned_for_h(), h_key) << "the erase pinned a key the user could not have checked";
}

// X shows V some hundreds of ids of its own (four at each of its addresses), each with
// one key, then another key at the same addresses: each id's key change is told. H
// made anew is still told, and the user's erase trusts its key.
TEST_F(KeyChanges, StrangersKeyChangesWithoutNumberLeaveAKnownPeersToldAndTrusted) {
    // More ids than all warnings together once had room for (256).
    const int addresses = 70;
    const std::vector<std::string> sources = net_->add_many_addresses(x(), addresses, 0);
    std::string source_list;
    for (const std::string& source : sources) source_list += (source_list.empty() ? "" : ",") + source;
    const auto start_ids = [&](const std::string& folder) {
        auto host = std::make_unique<OutputReader>(
            net_->start(x(), {MESK_IDENTITY_HOST_BINARY, "--folder", x().root + "/" + folder, "--target", v().address,
                              "--sources", source_list, "--mode", "fresh", "--prefix", "own", "--per-address",
                              std::to_string(vandrel::limits::new_ids_per_address)}));
        EXPECT_TRUE(host->take_prefixed("serving", 30s)) << "X did not listen";
        return host;
    };
    const std::size_t ids = sources.size() * vandrel::limits::new_ids_per_address;
    const auto stranger_ids = [&] {
        std::size_t listed = 0;
        for (const auto& [id, ip] : victim->peers()) listed += id.rfind("own", 0) == 0;
        return listed;
    };
    auto host = start_ids("first-key");
    EXPECT_TRUE(wait_until([&] { return stranger_ids() >= ids; }, 120s)) << stranger_ids() << " of " << ids;
    host->process().close_input();
    ASSERT_TRUE(host->process().wait_exit(30s));

    // The same ids where they were, with another key.
    host = start_ids("second-key");
    std::set<std::string> told;
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (told.size() < ids && std::chrono::steady_clock::now() < until) {
        for (const Json& e : victim->events_within("peer_key_changed", 1s)) told.insert(e["peer_id"].string_value());
    }
    EXPECT_GT(told.size(), 256u) << "too few of X's key changes were told to show anything";
    host->process().close_input();
    ASSERT_TRUE(host->process().wait_exit(30s));

    const std::string new_key = make_h_anew();
    ASSERT_TRUE(honest);
    const Json warning = warning_about_h(30s);
    ASSERT_FALSE(warning.is_null()) << "H's new key was not told";
    EXPECT_EQ(warning["fingerprint"].string_value(), new_key);
    EXPECT_EQ(erase_h(), "");
    expect_flow_both_ways("after-strangers");
    EXPECT_EQ(pinned_for_h(), new_key);
}

}  // namespace
