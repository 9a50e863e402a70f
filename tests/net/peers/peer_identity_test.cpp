#include "core_lib/net/peers/peer_identity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/base/public_key.h"
#include "core_lib/net/peers/peer_api.h"
#include "core_lib/net/peers/peer_avatar.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/settings.h"
#include "tests/support/net_test_support.h"
#include "tests/support/stub_peer.h"
#include "tests/support/temp_services.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using namespace std::chrono_literals;
using testing::stub_peer;

// Two hosts on loopback addresses whose ping answers name a new device id each time; the
// budgets' clock runs at the rate given.
class PeerIdentity : public ::testing::Test {
protected:
    explicit PeerIdentity(double budget_clock_rate = 1) : services{sped_up(budget_clock_rate)} {}

    static net_config sped_up(double rate) {
        net_config config = testing::loopback_config();
        config.budget_clock_rate = rate;
        return config;
    }

    void SetUp() override {
        stubs = testing::start_stub_peers({{"127.0.0.2", "host-a", ""}, {"127.0.0.3", "host-b", ""}});
        ASSERT_EQ(stubs.size(), 2u);
        set_peer_api_port(stubs[0]->port());
        set_avatar_fetcher(nullptr);
        for (auto& stub : stubs) {
            auto next = std::make_shared<std::atomic<int>>(0);
            const std::string host = stub->id();
            stub->answer_with("/api/v1/ping", [host, next](const http_request&) {
                http_answer answer;
                answer.body = Json(Json::object{{"remote_id", host + "-" + std::to_string(++*next)},
                                                {"alias", "A"},
                                                {"sys_info", "S"},
                                                {"status", "success"}})
                                  .dump();
                return answer;
            });
        }
    }

    testing::temp_store store;
    std::vector<std::unique_ptr<stub_peer>> stubs;
    testing::temp_services services;
};

TEST_F(PeerIdentity, OneAddressBringsOnlyAFewNewIdsWhileKnownIdsStillCount) {
    std::vector<std::string> proven;
    for (std::size_t i = 0; i < limits::new_ids_per_address + 3; ++i) proven.push_back(prove_peer_at("127.0.0.2", 5s));
    for (std::size_t i = 0; i < proven.size(); ++i) {
        EXPECT_EQ(proven[i], i < limits::new_ids_per_address ? "host-a-" + std::to_string(i + 1) : "") << i;
    }
    EXPECT_EQ(store.number("select count(*) from devices"), static_cast<std::int64_t>(limits::new_ids_per_address));
    EXPECT_EQ(get_peer_ip("host-a-" + std::to_string(limits::new_ids_per_address + 1)), "");

    // Another address has its own share.
    EXPECT_EQ(prove_peer_at("127.0.0.3", 5s), "host-b-1");

    // An id stored before is no newcomer: the host may go on proving it.
    stubs[0]->answer_with("/api/v1/ping", [](const http_request&) {
        http_answer answer;
        answer.body = R"({"remote_id": "host-a-1", "alias": "A2", "sys_info": "S", "status": "success"})";
        return answer;
    });
    forget_peer_ip("host-a-1");
    EXPECT_EQ(prove_peer_at("127.0.0.2", 5s), "host-a-1");
    EXPECT_EQ(db_get_device("host-a-1")["alias"].string_value(), "A2");
}

// An hour of the budgets' clock in six seconds.
class PeerIdentityOnAFastClock : public PeerIdentity {
protected:
    static constexpr double rate = 600;
    PeerIdentityOnAFastClock() : PeerIdentity(rate) {}
};

// The new ids an address may bring come back as the budgets' clock runs, however fast it
// is made to run: weeks of strangers' new ids can be played in minutes.
TEST_F(PeerIdentityOnAFastClock, TheNewIdAllowanceRunsOnTheBudgetsClock) {
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t i = 1; i <= limits::new_ids_per_address; ++i)
        EXPECT_EQ(prove_peer_at("127.0.0.2", 5s), "host-a-" + std::to_string(i));
    const std::string refused = prove_peer_at("127.0.0.2", 5s);
    // Within the window (a slow machine may have passed it already).
    if (std::chrono::steady_clock::now() - started < limits::new_ids_window / rate / 2) {
        EXPECT_EQ(refused, "");
    }
    const auto brought = [] {
        if (!prove_peer_at("127.0.0.2", 5s).empty()) return true;
        std::this_thread::sleep_for(100ms);
        return false;
    };
    EXPECT_TRUE(testing::wait_until(brought, 60s)) << "the allowance did not come back within an hour of the "
                                                      "budgets' clock";
}

TEST_F(PeerIdentity, AClaimHoldsOnlyOverTheKeyItsDevicesProofPinned) {
    const std::string key = certificate_key_sha256(test::test_certificate_path());
    const std::string other(64, 'e');
    // A device met for the first time: its proof pins the key its server showed, and
    // the request's connection showed another one.
    EXPECT_FALSE(peer_claim_holds("host-a-1", {"127.0.0.2", other}, true));
    EXPECT_EQ(db_get_device_key("host-a-1"), key);
    EXPECT_EQ(get_peer_ip("host-a-1"), "127.0.0.2");
    const std::size_t pings = stubs[0]->count("/api/v1/ping");
    const struct {
        const char* what;
        request_origin origin;
        bool holds;
    } cases[] = {
        {"its own key where it is proven", {"127.0.0.2", key}, true},
        {"another key where it is proven", {"127.0.0.2", other}, false},
        {"no key where it is proven", {"127.0.0.2", ""}, false},
        {"its key in another form of the address", {"::ffff:127.0.0.2", key}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(peer_claim_holds("host-a-1", c.origin, true), c.holds) << c.what;
    EXPECT_EQ(stubs[0]->count("/api/v1/ping"), pings) << "nothing to prove where it is proven";
    EXPECT_EQ(devices_speaking_for({"127.0.0.2", key}), std::vector<std::string>{"host-a-1"});
    EXPECT_TRUE(devices_speaking_for({"127.0.0.2", other}).empty());
    EXPECT_TRUE(devices_speaking_for({"127.0.0.2", ""}).empty());

    // From another address another key proves that address (which answers under a new
    // id here); the claim never holds.
    EXPECT_FALSE(peer_claim_holds("host-a-1", {"127.0.0.3", other}, true));
    ASSERT_TRUE(testing::wait_until([&] { return stubs[1]->count("/api/v1/ping") == 1; }));
    EXPECT_EQ(get_peer_ip("host-a-1"), "127.0.0.2");
    EXPECT_EQ(db_get_device_key("host-a-1"), key);
}

// A host that answers as the device the self test makes up is no peer: it is not
// proven, stored or held at its address, and its claims never hold.
TEST_F(PeerIdentity, NoHostIsEverTheSelfTestsMadeUpDevice) {
    stubs[0]->answer_with("/api/v1/ping", [](const http_request&) {
        http_answer answer;
        answer.body = Json(Json::object{{"remote_id", self_test_device_id},
                                        {"alias", "fake device"},
                                        {"sys_info", "fake operating system"},
                                        {"status", "success"}})
                          .dump();
        return answer;
    });
    const std::string key = certificate_key_sha256(test::test_certificate_path());
    EXPECT_EQ(check_peer_id(self_test_device_id), "forbidden");
    EXPECT_EQ(prove_peer_at("127.0.0.2", 5s), "");
    EXPECT_FALSE(peer_claim_holds(self_test_device_id, {"127.0.0.2", key}, true));
    EXPECT_FALSE(peer_seen(self_test_device_id, "127.0.0.2"));
    EXPECT_EQ(get_peer_ip(self_test_device_id), "");
    EXPECT_TRUE(devices_speaking_for({"127.0.0.2", key}).empty());
    EXPECT_EQ(store.number("select count(*) from devices"), 0);
}

TEST_F(PeerIdentity, AFullDeviceTableTakesNewcomersOnlyInPlaceOfStrangers) {
    // More peers this device's user wrote to than the table's rows, and strangers in all
    // of the rows: the known peers take none of the strangers' room.
    for (std::size_t i = 0; i < limits::stored_devices * 2; ++i) {
        const std::string id = "friend-" + std::to_string(i);
        store.exec("insert into devices (id, key_sha256, known) values ('" + id + "', 'k', 1)");
        store.exec("insert into chats (id, sender, receiver) values ('c" + std::to_string(i) + "', 'me', '" + id +
                   "')");
    }
    for (std::size_t i = 0; i < limits::stored_devices; ++i)
        store.exec("insert into devices (id, key_sha256, date_updated) values ('old-" + std::to_string(i) + "', 'k', " +
                   std::to_string(i + 1) + ")");

    // Newcomers take the rows of the strangers met longest ago, as many as the address
    // may bring.
    std::size_t brought = 0;
    for (std::size_t i = 0; i < limits::new_ids_per_address + 2; ++i)
        brought += !prove_peer_at("127.0.0.2", 5s).empty();
    EXPECT_EQ(brought, limits::new_ids_per_address) << "the allowance holds for ids taken";
    for (std::size_t i = 1; i <= limits::new_ids_per_address; ++i)
        EXPECT_FALSE(db_get_device("host-a-" + std::to_string(i)).is_null()) << i;
    for (std::size_t i = 0; i < limits::new_ids_per_address; ++i)
        EXPECT_TRUE(db_get_device("old-" + std::to_string(i)).is_null()) << i;
    EXPECT_EQ(store.number("select count(*) from devices where known = 0"),
              static_cast<std::int64_t>(limits::stored_devices));
    EXPECT_EQ(store.number("select count(*) from devices where known = 1"),
              static_cast<std::int64_t>(limits::stored_devices * 2));
}

// A device H proven at 127.0.0.2 with the test certificate's key, and hosts that
// answer as H with keys of their own: one at 127.0.0.3, and at H's own address once the
// test serves another certificate there (H made anew, or a host that took the address).
class PeerKeyChanges : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            keys.push_back(folder.path() + "key" + std::to_string(i) + ".pem");
            test::write_self_signed_pem(keys.back(), 2048, "other", 10 + i, 0, 86400, false);
        }
        stubs = testing::start_stub_peers({{h_address, "peer-h", ""}, {elsewhere, "peer-h", keys[0]}});
        ASSERT_EQ(stubs.size(), 2u);
        net_config config = testing::loopback_config(stubs[0]->port());
        config.key_warning_pause = warning_pause;
        services = std::make_unique<testing::temp_services>(config);
        set_avatar_fetcher(nullptr);
        ASSERT_EQ(prove_peer_at(h_address, 5s), "peer-h");
        ASSERT_EQ(db_get_device_key("peer-h"), h_key);
        store.ui().clear();
    }
    void TearDown() override { services.reset(); }

    // H's address answers as H with the certificate from now on.
    void serve_at_h(const std::string& certificate) {
        const std::uint16_t port = stubs[0]->port();
        stubs[0].reset();
        stubs[0] = std::make_unique<stub_peer>(h_address, port, "peer-h", certificate);
        ASSERT_TRUE(stubs[0]->listening());
    }
    std::vector<Json> warnings() {
        std::vector<Json> told;
        for (const Json& event : store.ui().events()) {
            if (event["action"].string_value() == "peer_key_changed") told.push_back(event);
        }
        return told;
    }
    static Json warning(const std::string& key) {
        return Json::object{{"action", "peer_key_changed"},
                            {"peer_id", "peer-h"},
                            {"address", h_address},
                            {"fingerprint", certificate_key_sha256(key)}};
    }

    static inline const std::string h_address = "127.0.0.2";
    static inline const std::string elsewhere = "127.0.0.3";
    std::chrono::milliseconds warning_pause{0};
    test::temp_folder folder;
    testing::temp_store store;
    std::vector<std::string> keys;
    std::vector<std::unique_ptr<stub_peer>> stubs;
    std::unique_ptr<testing::temp_services> services;
    const std::string h_key = certificate_key_sha256(test::test_certificate_path());
};

TEST_F(PeerKeyChanges, AnotherKeyClaimingThePeerElsewhereIsRefusedToldNothingAndTrustedNever) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(prove_peer_at(elsewhere, 5s), "") << i;
    EXPECT_TRUE(warnings().empty()) << "a host elsewhere is no key change of H";
    EXPECT_EQ(get_peer_ip("peer-h"), h_address) << "H still counts where it is proven";
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);
    EXPECT_TRUE(devices_speaking_for({elsewhere, certificate_key_sha256(keys[0])}).empty());
    // The user's erase with no warning pending leaves the pinned key as it is.
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::none_pending);
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);
    EXPECT_EQ(prove_peer_at(elsewhere, 5s), "");
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);
}

TEST_F(PeerKeyChanges, ANewKeyWhereThePeerWasProvenIsToldAndTheEraseTrustsIt) {
    // The key that claimed H from elsewhere, now at H's address: told, not used up.
    EXPECT_EQ(prove_peer_at(elsewhere, 5s), "");
    serve_at_h(keys[0]);
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    EXPECT_EQ(warnings(), std::vector<Json>{warning(keys[0])});
    EXPECT_EQ(get_peer_ip("peer-h"), "") << "the address no longer counts for H";
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    EXPECT_EQ(warnings().size(), 1u) << "a key is told once";
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);

    // The user's erase: the key told is pinned, and H counts at its address at once.
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::trusted);
    EXPECT_EQ(db_get_device_key("peer-h"), certificate_key_sha256(keys[0]));
    EXPECT_TRUE(testing::wait_until([] { return get_peer_ip("peer-h") == h_address; }));
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::none_pending) << "one erase, one key";
    // The key pinned before is new again against the key pinned now.
    serve_at_h("");
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    EXPECT_EQ(warnings().size(), 2u);
    EXPECT_EQ(
        warnings().back(),
        Json(Json::object{
            {"action", "peer_key_changed"}, {"peer_id", "peer-h"}, {"address", h_address}, {"fingerprint", h_key}}));
}

// H made anew, then another host at H's address: two fingerprints told, and the user
// could not have checked which is H's. The erase pins neither and says so; whoever
// answers there next is told alone, and that one key an erase trusts.
TEST_F(PeerKeyChanges, AfterTwoNewKeysToldTheErasePinsNeitherAndTheNextOneToldAloneIsTrusted) {
    serve_at_h(keys[0]);
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    serve_at_h(keys[1]);
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    ASSERT_EQ(warnings(), (std::vector<Json>{warning(keys[0]), warning(keys[1])}));

    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::several_keys);
    EXPECT_EQ(db_get_device_key("peer-h"), h_key) << "the old key stays";
    EXPECT_EQ(get_peer_ip("peer-h"), "");
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::none_pending) << "nothing told since";
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);

    // Told again, alone: now the user can check it.
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    EXPECT_EQ(warnings().size(), 3u);
    EXPECT_EQ(warnings().back(), warning(keys[1]));
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::trusted);
    EXPECT_EQ(db_get_device_key("peer-h"), certificate_key_sha256(keys[1]));
}

TEST_F(PeerKeyChanges, FoundAgainWithItsPinnedKeyThePeerHasNoWarningForAnEraseToTrust) {
    serve_at_h(keys[0]);
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    ASSERT_EQ(warnings().size(), 1u);
    serve_at_h("");
    EXPECT_EQ(prove_peer_at(h_address, 5s), "peer-h");
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::none_pending);
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);
    // Should the other key come back, it is told again.
    serve_at_h(keys[0]);
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    EXPECT_EQ(warnings().size(), 2u);
}

// Strangers' pending warnings are kept apart from known peers': whatever number of
// stranger ids showed a new key where they were, each is told (the oldest pending one
// gives way past their bound), and the known peer H's key change is still told and
// still trusted by the erase.
TEST_F(PeerKeyChanges, NoNumberOfStrangersKeyChangesKeepsAKnownPeersFromBeingToldOrTrusted) {
    ASSERT_TRUE(db_insert_chat("", "to-h", get_userid(), "peer-h", "text", "hi"));  // H is known
    const std::string stranger_address = "127.0.0.9";
    const struct {
        const char* name;
        std::size_t strangers;
    } cases[] = {
        {"strangers at their bound", limits::stranger_key_warnings},
        {"strangers past their bound", limits::stranger_key_warnings + 1},
        {"more strangers than all warnings once had room for", 600},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string prefix = "s" + std::to_string(++round) + "-";
        for (std::size_t i = 0; i < c.strangers; ++i) {
            const std::string id = prefix + std::to_string(i);
            db_pin_device_key(id, "key-" + id);
            db_upsert_device(id, "S", "A", stranger_address);
            unprove_peer_at(id, stranger_address, "new-" + id);
        }
        std::size_t told = 0;
        for (const Json& event : store.ui().events()) {
            told += event["action"].string_value() == "peer_key_changed" &&
                    event["peer_id"].string_value().starts_with(prefix);
        }
        EXPECT_EQ(told, c.strangers) << "every stranger's new key is told";
        EXPECT_EQ(trust_warned_key(prefix + std::to_string(c.strangers - 1)), warned_key::trusted);
        EXPECT_EQ(trust_warned_key(prefix + "0"),
                  c.strangers > limits::stranger_key_warnings ? warned_key::none_pending : warned_key::trusted)
            << "past their bound the oldest gives way";

        serve_at_h(keys[0]);
        EXPECT_EQ(prove_peer_at(h_address, 5s), "");
        ASSERT_FALSE(warnings().empty());
        EXPECT_EQ(warnings().back(), warning(keys[0]));
        EXPECT_EQ(trust_warned_key("peer-h"), warned_key::trusted);
        EXPECT_EQ(db_get_device_key("peer-h"), certificate_key_sha256(keys[0]));
        ASSERT_TRUE(testing::wait_until([] { return get_peer_ip("peer-h") == h_address; }));

        // H as it was, for the next case.
        serve_at_h("");
        ASSERT_TRUE(db_set_device_key("peer-h", h_key));
        ASSERT_EQ(prove_peer_at(h_address, 5s), "peer-h");
        store.ui().clear();
    }
}

// A stranger's pending warning goes with its row: the id claimed again is a newcomer,
// and an erase of its conversation trusts no key told for the one that went.
TEST_F(PeerKeyChanges, AStrangerThatGivesItsRowLeavesNoWarningForAnEraseToTrust) {
    serve_at_h(keys[0]);
    EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    ASSERT_EQ(warnings().size(), 1u);
    given_rows given;
    {
        store_session session;
        db_transaction transaction(session.db());
        give_rows(session.db(), {"peer-h"}, given);
        transaction.commit();
    }
    ASSERT_EQ(given.devices, std::vector<std::string>{"peer-h"});
    forget_given_rows(given);
    let_go(given);
    ASSERT_EQ(db_pin_device_key("peer-h", h_key), h_key);
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::none_pending);
    EXPECT_EQ(db_get_device_key("peer-h"), h_key);
}

class PeerKeyChangesWithinAPause : public PeerKeyChanges {
protected:
    PeerKeyChangesWithinAPause() { warning_pause = std::chrono::hours(1); }
};

TEST_F(PeerKeyChangesWithinAPause, AHostShowingEverNewKeysIsToldOncePerPause) {
    for (const std::string& key : keys) {
        serve_at_h(key);
        EXPECT_EQ(prove_peer_at(h_address, 5s), "");
    }
    EXPECT_EQ(warnings(), std::vector<Json>{warning(keys[0])});
    // The erase trusts only what was told.
    EXPECT_EQ(trust_warned_key("peer-h"), warned_key::trusted);
    EXPECT_EQ(db_get_device_key("peer-h"), certificate_key_sha256(keys[0]));
}

}  // namespace
}  // namespace vandrel
