// A peer the user wrote to stays known with its key, and what a stranger leaves goes
// with its row: a victim V, its peer H (V's user wrote to it), and a host X that claims
// H's id (mesk_impostor) or speaks under ids of its own, each proving a key of its own
// (mesk_stranger_swarm). Real processes in namespaces. The strangers that fill V's rows
// with a history are written into V's store as met after H, so that a few ids that
// speak stand for hundreds: on a store where erasing or the purge made H a stranger,
// H would be the first to give its row.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "tests/e2e/impostor_fixture.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/e2e/victim_fixture.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

class KnownPeerRows : public ImpostorFixture {
protected:
    // The word of one id each from the sources (ids PREFIX1...), all taken by V.
    void speak_from(const std::vector<std::string>& sources, const std::string& prefix) {
        auto swarm = std::make_unique<OutputReader>(net_->start(
            x(), {MESK_STRANGER_SWARM_BINARY, "--folder", x().root + "/" + prefix, "--target", v().address,
                  "--receiver", victim->id(), "--sources", joined(sources), "--mode", "speak", "--prefix", prefix}));
        ASSERT_TRUE(swarm->take_prefixed("serving", 60s)) << "the swarm did not listen";
        for (std::size_t i = 0; i < sources.size(); ++i)
            EXPECT_TRUE(swarm->take_prefixed("chatted ", 60s)) << prefix << ": an id's word was not taken";
        swarm->process().close_input();
        EXPECT_TRUE(swarm->process().wait_exit(30s));
    }

    // Strangers with a pinned key and a chat each, met now, until V's places for strangers
    // with a history are all taken: the next id that speaks takes one of a stranger's.
    void fill_rows_with_history() {
        const auto db = open_app_db(v().data_folder());
        const std::int64_t held =
            db->execAndGet(
                  "select count(*) from devices d where known = 0 and key_sha256 <> '' and exists (select 1 from "
                  "chats where sender = d.id or receiver = d.id)")
                .getInt64();
        seed_devices_with_history(*db,
                                  static_cast<int>(vandrel::limits::devices_with_history) - static_cast<int>(held));
    }

    // X claims H's id from X's own address, a round every 300 ms.
    std::unique_ptr<OutputReader> claim_h() { return start_impostor(x().address, {"--every", "300"}); }

    // Three of X's claims by chat, each refused.
    static void expect_claims_refused(OutputReader& impostor) {
        for (int i = 0; i < 3; ++i) {
            const auto line = impostor.take_prefixed("chat_answer ", 20s);
            ASSERT_TRUE(line) << "X is stuck";
            EXPECT_NE(parse_json(line->substr(12))["status"].string_value(), "success") << *line;
        }
    }

    // V's user writes to H and sends it a file: both reach H; then X stops, having got
    // nothing, and V still pins H's key.
    void expect_h_gets_all_and_x_nothing(OutputReader& impostor, const std::string& tag) {
        const std::string chat = "private-" + tag;
        EXPECT_EQ(type_chat(*victim, h_id, chat, "PRIVATE for H")["status"].string_value(), "success");
        EXPECT_FALSE(honest->event("new_chat", 30s, chat_id_is(chat)).is_null()) << "V's chat did not reach H";
        const std::string path = pictures_folder(v()) + tag + ".bin";
        write_random_file(path, 200000, tag.size());
        const auto offered = offer_files(*victim, h_id, {path});
        ASSERT_TRUE(offered);
        EXPECT_FALSE(honest->event("download_completed", 30s, file_is(offered->file_ids.at(tag + ".bin"))).is_null())
            << "V's file did not reach H";
        impostor.process().close_input();
        EXPECT_TRUE(impostor.process().wait_exit(30s));
        while (auto line = impostor.take_prefixed("chat ", 0ms)) ADD_FAILURE() << "V sent X a chat: " << *line;
        while (auto line = impostor.take_prefixed("request ", 0ms)) ADD_FAILURE() << "V sent X: " << *line;
        EXPECT_TRUE(victim->quit());
        const auto db = open_app_db(v().data_folder());
        SQLite::Statement key(*db, "select key_sha256 from devices where id = ?");
        key.bind(1, h_id);
        EXPECT_EQ(key.executeStep() ? key.getColumn(0).getString() : "", h_key) << "H's id went to another key";
        EXPECT_TRUE(honest->quit());
    }
};

TEST_F(KnownPeerRows, AfterAnEraseStrangersFillingTheRowsAndAClaimOfThePeersIdGetNothingOfIt) {
    EXPECT_EQ(
        victim->request("/erase_chats_for_peer", Json(Json::object{{"peer", h_id}}).dump())["status"].string_value(),
        "success");
    ASSERT_EQ(type_chat(*honest, victim->id(), "h-once", "still here")["status"].string_value(), "success");
    ASSERT_FALSE(victim->event("new_chat", 20s, chat_id_is("h-once")).is_null());
    fill_rows_with_history();
    speak_from(net_->add_many_addresses(x(), 4, 0), "newcomer");
    EXPECT_EQ(victim->peers()[h_id], h().address) << "H gave its row";
    auto impostor = claim_h();
    ASSERT_TRUE(impostor->take_prefixed("pinged", 30s)) << "V never called X: its claim was not tried";
    expect_claims_refused(*impostor);
    expect_h_gets_all_and_x_nothing(*impostor, "after-erase");
}

TEST_F(KnownPeerRows, AfterTheRetentionPurgeAClaimOfThePeersIdGetsNothingOfIt) {
    ASSERT_TRUE(victim->quit());
    {
        // Two days and more pass while V is stopped.
        const auto db = open_app_db(v().data_folder());
        const std::string then = std::to_string(vandrel::now_ms() - std::int64_t{3} * 24 * 3600 * 1000);
        for (const char* table : {"chats", "uploads", "files_to_send", "downloads", "files_to_receive"})
            db->exec(std::string("update ") + table + " set date_created = " + then + ", date_updated = " + then);
        db->exec("update devices set date_updated = " + then);
    }
    auto impostor = claim_h();
    victim = start_mesk_session(*net_, v());
    ASSERT_TRUE(victim);
    EXPECT_TRUE(victim->lists({{h_id, h().address}}, std::chrono::steady_clock::now() + 30s)) << "V lost H";
    ASSERT_TRUE(impostor->take_prefixed("pinged", 30s)) << "V never called X: its claim was not tried";
    expect_claims_refused(*impostor);
    expect_h_gets_all_and_x_nothing(*impostor, "after-purge");
}

TEST_F(KnownPeerRows, AStrangerPushedOutLeavesItsClaimedIdAnEmptyConversation) {
    const std::vector<std::string> sources = net_->add_many_addresses(x(), 2, 0);
    speak_from({sources[0]}, "stranger");
    const std::string stranger = "stranger1";
    std::set<std::string> its_chats;
    {
        const auto db = open_app_db(v().data_folder());
        SQLite::Statement chats(*db, "select id from chats where sender = ?");
        chats.bind(1, stranger);
        while (chats.executeStep()) its_chats.insert(chats.getColumn(0).getString());
    }
    ASSERT_FALSE(its_chats.empty()) << "the stranger's word was not stored";
    fill_rows_with_history();
    speak_from({sources[1]}, "pusher");
    ASSERT_TRUE(wait_until([&] { return victim->peers().count(stranger) == 0; }, 10s)) << "the stranger kept its row";

    // Another host claims the stranger's id: a newcomer, with nothing of the one that went.
    h_id = stranger;  // the id the impostor claims
    auto claimer = start_impostor(x().address, {"--every", "300"});
    ASSERT_TRUE(claimer->take_prefixed("chat_answer ", 30s)) << "the claim was never answered";
    const Json listed = victim->request("/get_chats_for_peer", Json(Json::object{{"peer", stranger}}).dump());
    for (const Json& chat : listed["chats"].array_items())
        EXPECT_EQ(its_chats.count(chat["id"].string_value()), 0u) << "the stranger's chat is shown to its claimer";
    claimer->process().close_input();
    EXPECT_TRUE(claimer->process().wait_exit(30s));
    EXPECT_TRUE(victim->quit());
    EXPECT_TRUE(honest->quit());
}

}  // namespace
