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
#include "tests/support/stub_peer.h"
#include "tests/support/test_mounts.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr auto chat_limit = 10s;
constexpr auto file_limit = 20s;
// Beside a slow offer that takes V's room: the slow file yields it within a window
// without rate (30 s).
constexpr auto file_limit_beside_room = 40s;

// How long the floods last: MESK_LOAD_SECONDS (bench/hostile_load.sh), else 10 s.
int load_seconds() {
    const char* text = std::getenv("MESK_LOAD_SECONDS");
    return text != nullptr && *text != '\0' ? std::max(1, std::atoi(text)) : 10;
}

// Polls a question that costs the victim a request four times a second.
template <class Predicate>
bool poll_until(Predicate done, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
            if (done()) return true;
            std::this_thread::sleep_for(250ms);
            return false;
        },
        limit);
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

std::uintmax_t database_bytes(const std::string& data_folder) {
    std::uintmax_t bytes = 0;
    for (const char* name : {"app.db", "app.db-wal"}) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(data_folder + name, ec);
        if (!ec) bytes += size;
    }
    return bytes;
}

// What a ping watcher printed: answered pings' times and failures.
struct ping_figures {
    std::size_t answered = 0;
    int failed = 0;
    double p99 = -1;
    double worst = -1;
};

ping_figures read_pings(OutputReader& pings) {
    ping_figures figures;
    std::vector<double> times;
    while (auto line = pings.take_prefixed("ping", 1s)) {
        if (line->rfind("ping_failed", 0) == 0) {
            ++figures.failed;
        } else {
            times.push_back(std::stod(line->substr(5)));
        }
    }
    std::sort(times.begin(), times.end());
    figures.answered = times.size();
    if (!times.empty()) {
        figures.p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
        figures.worst = times.back();
    }
    return figures;
}

// V (device 0), H (device 1) that has chatted with it both ways, the attacker X (device
// 2), and a device for newcomers (device 3).
class PeerBudgets : public NetworkFixture<4> {
protected:
    const TestDevice& victim_device() const { return net_->device(0); }
    const TestDevice& honest_device() const { return net_->device(1); }
    const TestDevice& attacker_device() const { return net_->device(2); }
    const TestDevice& newcomer_device() const { return net_->device(3); }

    // Starts V (its store first seeded by `seed`, when given) and H, and has them meet
    // and chat both ways.
    void start_victim_and_honest(const std::function<void(SQLite::Database&)>& seed = {}) {
        if (seed) seed(*open_app_db(victim_device().data_folder()));
        victim = start_mesk_session(*net_, victim_device());
        honest = start_mesk_session(*net_, honest_device());
        ASSERT_TRUE(victim && honest);
        meet(*victim, victim_device(), *honest, honest_device());
        ASSERT_GE(both_ways(*victim, *honest, "before", 30s), 0) << "no chats before the attack";
    }

    // Each lists the other with its address.
    void meet(MeskSession& a, const TestDevice& a_device, MeskSession& b, const TestDevice& b_device) {
        ASSERT_TRUE(a.lists({{b.id(), b_device.address}}, clock_type::now() + 30s)) << "the peer was not listed";
        ASSERT_TRUE(b.lists({{a.id(), a_device.address}}, clock_type::now() + 30s)) << "the peer was not listed";
    }

    // Seconds until `to` told its interface of the chat `from` typed; -1 when it did not
    // within the limit.
    static double chat_arrives(MeskSession& from, MeskSession& to, const std::string& id,
                               std::chrono::milliseconds limit) {
        const auto typed = clock_type::now();
        const Json sent(
            Json::object{{"id", id}, {"sender", from.id()}, {"receiver", to.id()}, {"type", "text"}, {"data", id}});
        if (from.request("/create_chat", sent.dump())["status"].string_value() != "success") return -1;
        const Json told =
            to.event("new_chat", limit, [&](const Json& e) { return e["info"]["id"].string_value() == id; });
        return told.is_null() ? -1 : seconds_since(typed);
    }

    // A chat each way; the slower one's seconds, -1 when one did not arrive in time.
    static double both_ways(MeskSession& a, MeskSession& b, const std::string& tag,
                            std::chrono::milliseconds limit = chat_limit) {
        const double there = chat_arrives(a, b, "to-" + tag + "-1", limit);
        const double back = chat_arrives(b, a, "to-" + tag + "-2", limit);
        EXPECT_GE(there, 0) << "a chat did not arrive within " << limit.count() << " ms (" << tag << ")";
        EXPECT_GE(back, 0) << "a chat did not arrive within " << limit.count() << " ms (" << tag << ")";
        return there < 0 || back < 0 ? -1 : std::max(there, back);
    }

    // H pings V once every 100 ms for the seconds given.
    std::unique_ptr<OutputReader> start_pings(int seconds) {
        return std::make_unique<OutputReader>(
            net_->start(honest_device(), {MESK_SWARM_BINARY, "--mode", "ping", "--target", victim_device().address,
                                          "--id", honest->id(), "--seconds", std::to_string(seconds)}));
    }

    // The identity host on X, announcing from the sources, once it listens; with `chat`,
    // each id it makes says a word to V.
    std::unique_ptr<OutputReader> start_identity_host(const std::vector<std::string>& sources, const std::string& mode,
                                                      const std::string& prefix, long ids, bool chat = false) {
        const TestDevice& host = attacker_device();
        std::vector<std::string> argv = {MESK_IDENTITY_HOST_BINARY,
                                         "--folder",
                                         host.root + "/host",
                                         "--target",
                                         victim_device().address,
                                         "--sources",
                                         joined(sources),
                                         "--mode",
                                         mode,
                                         "--prefix",
                                         prefix,
                                         "--ids",
                                         std::to_string(ids)};
        if (chat) argv.emplace_back("--chat");
        auto program = std::make_unique<OutputReader>(net_->start(host, argv));
        EXPECT_TRUE(program->take_prefixed("serving", 20s)) << "the identity host did not listen";
        return program;
    }

    // Seconds until V holds the 1 MB file H offered it; -1 when it did not within the
    // limit.
    double honest_file(const std::string& tag, std::chrono::milliseconds limit = file_limit) {
        const std::string path = pictures_folder(honest_device()) + "h-" + tag + ".bin";
        write_random_file(path, std::uint64_t{1000} * 1000, std::hash<std::string>{}(tag));
        const auto offered_at = clock_type::now();
        const auto offered = offer_files(*honest, victim->id(), {path});
        if (!offered || offered->file_ids.size() != 1) {
            ADD_FAILURE() << "H could not offer its file (" << tag << ")";
            return -1;
        }
        const Json arrived = victim->event("download_completed", limit, file_is(offered->file_ids.begin()->second));
        EXPECT_FALSE(arrived.is_null()) << "H's file did not arrive within " << limit.count() << " ms (" << tag << ")";
        return arrived.is_null() ? -1 : seconds_since(offered_at);
    }

    // mesk_proven_peer on X, from X's own address, once it listens.
    std::unique_ptr<OutputReader> start_proven_peer(const std::string& mode, std::vector<std::string> options) {
        const TestDevice& host = attacker_device();
        std::vector<std::string> argv = {MESK_PROVEN_PEER_BINARY,
                                         "--folder",
                                         host.root + "/proven",
                                         "--target",
                                         victim_device().address,
                                         "--receiver",
                                         victim->id(),
                                         "--source",
                                         host.address,
                                         "--mode",
                                         mode};
        argv.insert(argv.end(), options.begin(), options.end());
        auto program = std::make_unique<OutputReader>(net_->start(host, argv));
        EXPECT_TRUE(program->take_prefixed("serving", 20s)) << "the proven peer did not listen";
        return program;
    }

    // Seconds V's interface took to answer "/hello_world".
    double hello_seconds() {
        const auto asked = clock_type::now();
        EXPECT_EQ(victim->request("/hello_world", "{}")["status"].string_value(), "success");
        return seconds_since(asked);
    }

    // The ids V lists with an address that begin with the prefix.
    std::size_t listed_with_prefix(const std::string& prefix) {
        std::size_t count = 0;
        for (const auto& [id, ip] : victim->peers()) count += id.rfind(prefix, 0) == 0 && !ip.empty() ? 1 : 0;
        return count;
    }

    // What every row checks once the attack is over, printed with the row's figures:
    // the interface answers at once, chats go both ways, and H's pings (stopped here)
    // were all answered.
    void check_after(const std::string& row, OutputReader& pings, rss_watch& memory, const std::string& figures) {
        const double hello = hello_seconds();
        EXPECT_LT(hello, 1.0) << "the interface answered late after the attack";
        const double after = both_ways(*victim, *honest, "after");
        pings.process().send_signal(SIGTERM);
        ASSERT_TRUE(pings.process().wait_exit(20s));
        const ping_figures p = read_pings(pings);
        const long rss_kb = memory.finish();
        std::cerr << row << ": " << figures << "; chats after in " << after << " s; hello_world " << hello
                  << " s; pings " << p.answered << " answered, " << p.failed << " failed, p99 " << p.p99
                  << " ms, worst " << p.worst << " ms; victim rss at most " << rss_kb / 1024 << " MB\n";
        EXPECT_EQ(p.failed, 0) << "honest pings failed";
        EXPECT_GT(p.answered, 20u) << "too few pings to tell";
#ifndef MESK_SANITIZED
        // A sanitizer's shadow memory counts in the resident set.
        EXPECT_LT(rss_kb, 200 * 1024) << "the victim's resident memory grew past 200 MB";
#endif
    }

    // Both quit; V's database stayed small.
    void check_store() {
        ASSERT_TRUE(victim->quit());
        const std::uintmax_t db = database_bytes(victim_device().data_folder());
        std::cerr << "victim database " << db / 1024 << " kB\n";
        EXPECT_LT(db, 50u * 1024 * 1024) << "the victim's database grew past 50 MB";
        EXPECT_TRUE(honest->quit());
    }

    // V's downloads folder, when a row gives it a disk of its own; it goes after both.
    std::unique_ptr<test_mount> disk;
    std::unique_ptr<MeskSession> victim;
    std::unique_ptr<MeskSession> honest;
};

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

// V's device table holds `count` devices with a pinned key and chats: peers met before.
void seed_devices_with_history(SQLite::Database& db, int count) {
    const auto now = static_cast<std::int64_t>(vandrel::now_ms());
    SQLite::Statement device(
        db, "insert into devices (id, alias, sysinfo, date_updated, key_sha256) values (?, 'Met', 'linux/met', ?, ?)");
    SQLite::Statement chat(db,
                           "insert into chats (id, sender, receiver, type, data, sent, date_created, date_updated) "
                           "values (?, ?, 'me', 'text', 'hello', '1', ?, ?)");
    for (int i = 1; i <= count; ++i) {
        const std::string id = "met" + std::to_string(i);
        device.bind(1, id);
        device.bind(2, now);
        device.bind(3, std::string(64, 'a' + static_cast<char>(i % 6)));
        device.exec();
        device.reset();
        chat.bind(1, "met-chat-" + std::to_string(i));
        chat.bind(2, id);
        chat.bind(3, now);
        chat.bind(4, now);
        chat.exec();
        chat.reset();
    }
}

TEST_F(PeerBudgets, ManyNewIdsThatSpeakKeepNoNewcomerOut) {
    constexpr int new_ids = 372;
    // Peers V met before fill the rest of its device table.
    const int met = static_cast<int>(vandrel::limits::stored_devices) - new_ids;
    const std::string prefix = "made";
    start_victim_and_honest([&](SQLite::Database& db) { seed_devices_with_history(db, met); });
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

    // A newcomer joins: each lists the other, and a chat goes each way, V's first (a
    // newcomer's own first words wait while the ids that spoke fill their share). Each
    // newcomer is a device never seen before (a fresh data folder).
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
    // Chats checked at once may each take the last place: the request workers bound them.
    EXPECT_LE(spoke + met + 1,
              static_cast<int>(vandrel::limits::devices_with_history + vandrel::limits::request_workers))
        << "ids that spoke took more than the share of devices with history";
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
