// Peers that prove their keys (any host can: it answers its own pings) and then try to
// hold this device up, one test per attack, against a victim V and an honest peer H that
// has chatted with it. During each attack and after it H's pings are answered and its
// chats arrive within 10 s both ways (and where the attack is on files or the store,
// H's 1 MB file within 20 s, 40 s beside an offer sized to V's room), V's interface
// answers at once when the attack ends, and V stays within its memory and its database.
// Real processes in namespaces; the attackers are mesk_identity_host and
// mesk_proven_peer. Each test prints its figures on one line.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/transfer/disk_room.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/rss_watch.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/e2e/victim_fixture.h"
#include "tests/support/stub_peer.h"
#include "tests/support/test_mounts.h"

using vandrel::Json;
using namespace vandrel::testing;

namespace {

using PeerBudgets = VictimFixture;

// V holds files it received from each of `count` ids PREFIX1, PREFIX2, ... and has not
// yet told them so: each proven id is owed a completion notice.
void seed_completed_files(SQLite::Database& db, const std::string& prefix, int count) {
    const auto now = static_cast<std::int64_t>(vandrel::now_ms());
    SQLite::Statement download(db,
                               "insert into downloads (id, sender, date_created, date_updated) values (?, ?, ?, ?)");
    SQLite::Statement file(db,
                           "insert into files_to_receive (id, filename, status, sender, filesize, date_created, "
                           "date_updated, download_id, bytes_transferred) values (?, ?, 'complete', ?, 1, ?, ?, ?, 1)");
    for (int i = 1; i <= count; ++i) {
        const std::string sender = prefix + std::to_string(i);
        const std::string chat = "received-from-" + std::to_string(i);
        download.bind(1, chat);
        download.bind(2, sender);
        download.bind(3, now);
        download.bind(4, now);
        download.exec();
        download.reset();
        file.bind(1, "received-file-" + std::to_string(i));
        file.bind(2, "received-" + std::to_string(i) + ".bin");
        file.bind(3, sender);
        file.bind(4, now);
        file.bind(5, now);
        file.bind(6, chat);
        file.exec();
        file.reset();
    }
}

TEST_F(PeerBudgets, IdsThatNeverAnswerCompletionNoticesHoldNoChatOfTheHonestPeer) {
    constexpr int silent_ids = 140;
    // Ids that sort before any other, so that a loop serving peers in turn meets them first.
    const std::string prefix = "0000silent";
    start_victim_and_honest([&](SQLite::Database& db) { seed_completed_files(db, prefix, silent_ids); });
    if (HasFatalFailure()) return;

    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), silent_ids, 0);
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    const auto attack_start = clock_type::now();
    auto host = start_identity_host(sources, "slow", prefix, silent_ids);

    // V owes each of them a notice, and each holds the notice it got.
    int held = 0;
    const auto counted = [&] {
        while (host->take_prefixed("notice ", 20ms)) ++held;
        return held;
    };
    ASSERT_TRUE(poll_until([&] { return counted() >= 50; }, 60s)) << "the victim called too few of the silent ids";
    const double during_first = both_ways(*victim, *honest, "during-1");
    ASSERT_TRUE(poll_until([&] { return listed_with_prefix(prefix) >= silent_ids * 9 / 10; }, 60s))
        << "the victim proved too few of the silent ids";
    const double during_second = both_ways(*victim, *honest, "during-2");
    const std::size_t listed = listed_with_prefix(prefix);
    counted();

    host->process().close_input();
    ASSERT_TRUE(host->take_prefixed("announced ", 20s));
    check_after("140 ids that never answer /completed_downloads", *pings, memory,
                std::to_string(listed) + " silent ids listed, " + std::to_string(held) + " notices held; attack " +
                    std::to_string(seconds_since(attack_start)) + " s; chats during in " +
                    std::to_string(during_first) + " s and " + std::to_string(during_second) + " s");
    check_store();
}

TEST_F(PeerBudgets, ManyNewIdsThatSpeakKeepNoNewcomerOut) {
    constexpr int new_ids = 372;
    // Strangers V met before fill all of its device table but what the first new ids
    // take: some that spoke to it, more that did not.
    const int met = static_cast<int>(vandrel::limits::stored_devices) - new_ids;
    const int seen = new_ids - 48;
    const std::string prefix = "made";
    start_victim_and_honest([&](SQLite::Database& db) {
        seed_devices_with_history(db, met);
        seed_devices_with_history(db, seen, false, "seen");
    });
    if (HasFatalFailure()) return;

    // Enough addresses that their allowance of new ids covers the flood; each id proves
    // its key and says a word to V.
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), 150, 0);
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    const auto attack_start = clock_type::now();
    auto host = start_identity_host(sources, "fresh", prefix, new_ids, true);
    const auto stored = [&] {
        return victim->request("/get_recently_changed_devices", R"({"last_pull_devices": "0"})")["devices"]
            .array_items()
            .size();
    };
    ASSERT_TRUE(poll_until([&] { return stored() >= vandrel::limits::stored_devices; }, 120s))
        << "the flood did not fill the device table: " << stored() << " devices";
    const double filled = seconds_since(attack_start);

    // A newcomer joins: each lists the other, and a chat goes each way. Each newcomer is a
    // device never seen before (a fresh data folder).
    const auto join = [&](const std::string& when) {
        std::error_code ignored;
        std::filesystem::remove_all(newcomer_device().root + "/data", ignored);
        const auto started = clock_type::now();
        auto newcomer = start_mesk_session(*net_, newcomer_device());
        EXPECT_TRUE(newcomer) << "the newcomer did not start " << when;
        if (!newcomer) return -1.0;
        const bool had_failed = HasFailure();
        meet(*victim, victim_device(), *newcomer, newcomer_device());
        const double met_in = HasFailure() && !had_failed ? -1.0 : seconds_since(started);
        const double chats = both_ways(*victim, *newcomer, "newcomer-" + when);
        EXPECT_TRUE(newcomer->quit());
        std::cerr << "newcomer " << when << ": met in " << met_in << " s, chats in " << chats << " s\n";
        return chats < 0 ? -1.0 : met_in;
    };
    const double joined_during = join("during");
    const double during = both_ways(*victim, *honest, "during");

    host->process().close_input();
    ASSERT_TRUE(host->take_prefixed("announced ", 20s));
    const double attack = seconds_since(attack_start);
    // The ids whose word V took (an id made again after its number came round speaks again).
    std::set<std::string> spoke_ids;
    int refused = 0;
    while (auto line = host->take_line([](const std::string& l) { return l.rfind("chat", 0) == 0; }, 100ms)) {
        if (line->rfind("chatted ", 0) == 0) spoke_ids.insert(line->substr(8));
        refused += line->rfind("chat_refused ", 0) == 0 ? 1 : 0;
    }
    const int spoke = static_cast<int>(spoke_ids.size());
    EXPECT_GT(spoke, 0) << "no id of the flood spoke: the run proves nothing";
    // Each id that spoke took the place of a stranger met before it: the devices with a
    // history stay within their number (chats checked at once may each take the last
    // place: the request workers bound them).
    EXPECT_LE(devices_with_history(),
              static_cast<std::int64_t>(vandrel::limits::devices_with_history + vandrel::limits::request_workers))
        << "ids that spoke grew the devices with a history past their number";
    const double joined_after = join("after");
    check_after("372 new ids", *pings, memory,
                "table full in " + std::to_string(filled) + " s; " + std::to_string(spoke) + " ids spoke, " +
                    std::to_string(refused) + " were told to come back; attack " + std::to_string(attack) +
                    " s; newcomers met in " + std::to_string(joined_during) + " s during, " +
                    std::to_string(joined_after) + " s after; chats during in " + std::to_string(during) + " s");

    // The table is still full after a restart; newcomers come in all the same.
    ASSERT_TRUE(victim->quit());
    victim = start_mesk_session(*net_, victim_device());
    ASSERT_TRUE(victim);
    meet(*victim, victim_device(), *honest, honest_device());
    EXPECT_GE(stored(), vandrel::limits::stored_devices);
    const double joined_restarted = join("after-restart");
    std::cerr << "372 new ids: newcomer met in " << joined_restarted << " s after the victim's restart\n";
    check_store();
}

TEST_F(PeerBudgets, OneProvenIdPostingLongChatsFillsNeitherTheStoreNorTheInterface) {
    start_victim_and_honest();
    if (HasFatalFailure()) return;
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    const std::string before = std::to_string(database_bytes(victim_device().data_folder()) / 1024);
    // The hour's bytes hold 64 such chats; a sanitizer build answers them little faster
    // than that in the load's seconds, so it floods for twice as long.
#ifdef MESK_SANITIZED
    const int seconds = 2 * load_seconds();
#else
    const int seconds = load_seconds();
#endif
    // Texts as long as a chat may be, from kept-alive connections, as fast as V answers.
    auto flood = start_proven_peer("chat-flood", {"--prefix", "flood", "--seconds", std::to_string(seconds), "--bytes",
                                                  std::to_string(vandrel::limits::text_chat_bytes)});
    const auto attack_start = clock_type::now();
    std::this_thread::sleep_for(std::chrono::seconds(std::min(seconds / 2, 2)));
    const double during = both_ways(*victim, *honest, "during");
    const double file_during = honest_file("during");

    const auto line = flood->take_prefixed("flood ", std::chrono::seconds(seconds + 60));
    ASSERT_TRUE(line) << "the flood did not end";
    const double attack = seconds_since(attack_start);
    long taken = 0, busy = 0, other = 0;
    std::sscanf(line->c_str(), "flood %ld %ld %ld", &taken, &busy, &other);
    EXPECT_GT(busy, 0) << "the flood was never told to wait: the run proves nothing";
    const double file_after = honest_file("after");
    check_after("one proven id posting 64 KiB chats", *pings, memory,
                std::to_string(taken) + " chats taken, " + std::to_string(busy) + " told busy, " +
                    std::to_string(other) + " refused otherwise in " + std::to_string(attack) + " s; chats during in " +
                    std::to_string(during) + " s; H's file during in " + std::to_string(file_during) + " s, after in " +
                    std::to_string(file_after) + " s; victim database before " + before + " kB");
    flood->process().close_input();
    check_store();
}

TEST_F(PeerBudgets, ThreeProvenIdsAtOneAddressSendingSlowlyHoldOneSlot) {
    start_victim_and_honest();
    if (HasFatalFailure()) return;
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    // Each offers a file far larger than it will send in the test, at 1 KiB a second.
    auto slow = start_proven_peer("slow-offers", {"--prefix", "slow", "--ids", "3", "--bytes",
                                                  std::to_string(std::uint64_t{64} << 20), "--rate", "1024"});
    const auto attack_start = clock_type::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(slow->take_prefixed("offered ", 60s)) << "an offer was not taken";
    const auto file_of = [](const std::string& fetch) { return fetch.substr(6, fetch.find(' ', 6) - 6); };
    const auto first = slow->take_prefixed("fetch ", 30s);
    ASSERT_TRUE(first) << "V fetched none of the slow files";

    const double during = both_ways(*victim, *honest, "during");
    const double file_during = honest_file("during");
    // The attack lasts the load's seconds at least.
    const auto rest = std::chrono::seconds(load_seconds()) - (clock_type::now() - attack_start);
    if (rest > 0s) std::this_thread::sleep_for(rest);
    const double attack = seconds_since(attack_start);
    // The three ids are one sender: all along, V fetched one of their files alone.
    std::set<std::string> fetched = {file_of(*first)};
    while (auto line = slow->take_prefixed("fetch ", 1s)) fetched.insert(file_of(*line));
    EXPECT_EQ(fetched.size(), 1u) << "V fetched another file of the same address while the first ran";

    slow->process().close_input();
    ASSERT_TRUE(slow->process().wait_exit(20s));
    const double file_after = honest_file("after");
    check_after("three proven ids at one address sending slowly", *pings, memory,
                "attack " + std::to_string(attack) + " s; chats during in " + std::to_string(during) +
                    " s; H's file during in " + std::to_string(file_during) + " s, after in " +
                    std::to_string(file_after) + " s");
    check_store();
}

TEST_F(PeerBudgets, ASlowOfferSizedToTheRoomLeavesRoomForTheHonestFile) {
    // V's downloads on a disk of their own: 32 MiB beside the 1 GiB a download leaves free.
    disk = std::make_unique<test_mount>(
        test_mount::tmpfs(downloads_folder(victim_device()), (std::uint64_t{1} << 30) + (std::uint64_t{32} << 20)));
    if (!disk->mount_error().empty()) GTEST_SKIP() << "skipped: no tmpfs: " << disk->mount_error();
    start_victim_and_honest();
    if (HasFatalFailure()) return;
    const std::optional<vandrel::disk_space> space = vandrel::disk_space_at(downloads_folder(victim_device()));
    ASSERT_TRUE(space);
    const std::uint64_t room = space->available - vandrel::reserved_bytes(*space);
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    // Just under the room: H's file does not fit beside what it still has to send.
    auto slow = start_proven_peer("slow-offers", {"--prefix", "roomy", "--ids", "1", "--bytes",
                                                  std::to_string(room - (std::uint64_t{256} << 10)), "--rate", "1024"});
    const auto attack_start = clock_type::now();
    ASSERT_TRUE(slow->take_prefixed("offered ", 60s)) << "the offer was not taken";
    ASSERT_TRUE(slow->take_prefixed("fetch ", 30s)) << "V did not begin the slow file";

    const double during = both_ways(*victim, *honest, "during");
    const double file_during = honest_file("during", file_limit_beside_room);
    const auto rest = std::chrono::seconds(load_seconds()) - (clock_type::now() - attack_start);
    if (rest > 0s) std::this_thread::sleep_for(rest);
    const double attack = seconds_since(attack_start);

    slow->process().close_input();
    ASSERT_TRUE(slow->process().wait_exit(20s));
    const double file_after = honest_file("after");
    check_after("one slow offer sized to the room", *pings, memory,
                std::to_string(room >> 20) + " MiB of room; attack " + std::to_string(attack) + " s; chats during in " +
                    std::to_string(during) + " s; H's file during in " + std::to_string(file_during) + " s, after in " +
                    std::to_string(file_after) + " s");
    check_store();
}

}  // namespace
