// Many strangers, each id proving a key of its own at an address of its own (ids and keys
// cost a host nothing), against a victim V and an honest peer H that V's user has
// written to, one test per attack: slow senders that would hold every download slot,
// ids that fill the devices with a history, ids that post long chats and large offers
// at their budgets, ids whose texts and names are of any bytes across restarts of V, and
// ids that offer files and stop serving them. During each attack and after
// it H's pings are answered, its chats arrive within 10 s both ways and its 1 MB file within 20 s; a new device's chats
// arrive within 10 s; V's store grows by less than 64 MB in all, and V stays under
// 200 MB of memory. Real processes in namespaces; the attacker is mesk_stranger_swarm.
// Each test prints its figures on one line; bench/hostile_load.sh runs them longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/foundation/peer_limits.h"
#include "tests/e2e/victim_fixture.h"

using vandrel::Json;
using namespace vandrel::testing;

namespace {

class StrangerBudgets : public VictimFixture {
protected:
    // mesk_stranger_swarm on X from the sources, once it listens.
    std::unique_ptr<OutputReader> start_swarm(const std::string& mode, const std::vector<std::string>& sources,
                                              const std::string& prefix, std::vector<std::string> options) {
        std::vector<std::string> argv = {MESK_STRANGER_SWARM_BINARY,
                                         "--folder",
                                         attacker_device().root + "/" + prefix,
                                         "--target",
                                         victim_device().address,
                                         "--receiver",
                                         victim->id(),
                                         "--sources",
                                         joined(sources),
                                         "--mode",
                                         mode,
                                         "--prefix",
                                         prefix};
        argv.insert(argv.end(), options.begin(), options.end());
        auto swarm = std::make_unique<OutputReader>(net_->start(attacker_device(), argv));
        EXPECT_TRUE(swarm->take_prefixed("serving", 60s)) << "the swarm did not listen";
        return swarm;
    }

    // Lines of the swarm that begin with the prefix, taken until `count` came or the
    // limit passed; how many came.
    static std::size_t take_count(OutputReader& swarm, const std::string& prefix, std::size_t count,
                                  std::chrono::milliseconds limit) {
        std::size_t taken = 0;
        const auto until = clock_type::now() + limit;
        while (taken < count && clock_type::now() < until) {
            if (swarm.take_prefixed(prefix, 200ms)) ++taken;
        }
        return taken;
    }

    // The swarm's last words: its flood's counts ("flood TAKEN BUSY OTHER") once it ended.
    static std::vector<long> flood_counts(OutputReader& swarm, std::chrono::milliseconds limit) {
        const auto line = swarm.take_prefixed("flood ", limit);
        EXPECT_TRUE(line) << "the flood did not end";
        long taken = 0, busy = 0, other = 0;
        if (line) std::sscanf(line->c_str(), "flood %ld %ld %ld", &taken, &busy, &other);
        return {taken, busy, other};
    }

    static void end_swarm(OutputReader& swarm) {
        swarm.process().close_input();
        EXPECT_TRUE(swarm.process().wait_exit(30s)) << "the swarm did not end";
    }

    // The bytes of the strangers' texts V's store holds, whatever they hold.
    static std::int64_t strangers_text_bytes(SQLite::Database& db) {
        return db
            .execAndGet(
                "select coalesce(sum(length(cast(c.data as blob))), 0) from chats c join devices d on d.id = "
                "c.sender where not d.known")
            .getInt64();
    }
};

// 100 strangers each offer V a 50 MB file and serve it at 8 KiB/s, twice the least rate:
// they hold every slot, but H's file comes at once, and new strangers get turns.
TEST_F(StrangerBudgets, SlowStrangerSendersLeaveTheKnownPeersFileNoWait) {
    constexpr int senders = 100;
    start_victim_and_honest();
    if (HasFatalFailure()) return;
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), senders, 0);
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    auto swarm = start_swarm("slow-offers", sources, "slow",
                             {"--bytes", std::to_string(std::uint64_t{50} * 1000 * 1000), "--rate", "8192"});
    const auto attack_start = clock_type::now();
    const std::size_t offered = take_count(*swarm, "offered ", senders, 120s);
    EXPECT_GE(offered, static_cast<std::size_t>(senders * 9 / 10)) << "too few offers were taken to tell";
    // Every slot is a stranger's.
    ASSERT_EQ(take_count(*swarm, "fetch ", vandrel::limits::download_slots, 60s), vandrel::limits::download_slots)
        << "V fetched too few of the slow files";

    const double during = both_ways(*victim, *honest, "during");
    const double file_during = honest_file("during");
    const auto rest = std::chrono::seconds(load_seconds()) - (clock_type::now() - attack_start);
    if (rest > 0s) std::this_thread::sleep_for(rest);
    const double attack = seconds_since(attack_start);
    std::set<std::string> fetched;
    while (auto line = swarm->take_prefixed("fetch ", 100ms)) fetched.insert(line->substr(6, line->find(' ', 6) - 6));
    const double file_second = honest_file("during-2");
    end_swarm(*swarm);
    const double file_after = honest_file("after");
    check_after("100 slow stranger senders", *pings, memory,
                std::to_string(offered) + " offers taken; " + std::to_string(fetched.size() + 3) +
                    " of their files begun; attack " + std::to_string(attack) + " s; chats during in " +
                    std::to_string(during) + " s; H's files during in " + std::to_string(file_during) + " s and " +
                    std::to_string(file_second) + " s, after in " + std::to_string(file_after) + " s");
    check_store();
}

// Strangers met before fill all but a few of the devices with a history; new ids then
// say a word each, from 40 addresses and again from 20 more, and a new device says its
// first words to V between: each takes the place of a stranger met longest ago, nobody
// is told to come back for a full table, and H's row is never taken.
TEST_F(StrangerBudgets, StrangersThatFillTheTableLeaveANewDeviceItsPlace) {
    constexpr int first_wave = 40;
    constexpr int second_wave = 20;
    // With the seeded strangers all but a few places are taken (H, a known peer, has its own).
    const int met = static_cast<int>(vandrel::limits::devices_with_history) - first_wave / 2;
    start_victim_and_honest([&](SQLite::Database& db) { seed_devices_with_history(db, met); });
    if (HasFatalFailure()) return;
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), first_wave + second_wave, 0);
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    const auto attack_start = clock_type::now();
    auto first = start_swarm("speak", {sources.begin(), sources.begin() + first_wave}, "early", {});
    const std::size_t spoke_first = take_count(*first, "chatted ", first_wave, 120s);
    EXPECT_EQ(spoke_first, static_cast<std::size_t>(first_wave)) << "ids that spoke were turned away";
    EXPECT_GE(devices_with_history(), static_cast<std::int64_t>(vandrel::limits::devices_with_history))
        << "the table did not fill: the run proves nothing";

    // A new device joins and speaks first: it is a stranger too.
    const auto joined_at = clock_type::now();
    auto newcomer = start_mesk_session(*net_, newcomer_device());
    ASSERT_TRUE(newcomer) << "the newcomer did not start";
    meet(*victim, victim_device(), *newcomer, newcomer_device());
    const double met_in = seconds_since(joined_at);
    const double first_words = chat_arrives(*newcomer, *victim, "newcomer-first", chat_limit);
    EXPECT_GE(first_words, 0) << "the new device's first words did not arrive within 10 s";
    const double answered = chat_arrives(*victim, *newcomer, "newcomer-answer", chat_limit);
    EXPECT_GE(answered, 0) << "V's answer did not arrive within 10 s";

    auto second = start_swarm("speak", {sources.begin() + first_wave, sources.end()}, "late", {});
    const std::size_t spoke_second = take_count(*second, "chatted ", second_wave, 120s);
    EXPECT_EQ(spoke_second, static_cast<std::size_t>(second_wave)) << "ids that spoke were turned away";
    const double during = both_ways(*victim, *honest, "during");
    const double again = chat_arrives(*newcomer, *victim, "newcomer-again", chat_limit);
    EXPECT_GE(again, 0) << "the new device's words did not arrive while more ids spoke";
    const auto rest = std::chrono::seconds(load_seconds()) - (clock_type::now() - attack_start);
    if (rest > 0s) std::this_thread::sleep_for(rest);
    const double attack = seconds_since(attack_start);
    const std::int64_t with_history = devices_with_history();
    EXPECT_LE(with_history,
              static_cast<std::int64_t>(vandrel::limits::devices_with_history + vandrel::limits::request_workers))
        << "the devices with a history grew past their number";
    EXPECT_TRUE(victim->lists({{honest->id(), honest_device().address}}, clock_type::now() + 10s))
        << "H's row was taken";
    end_swarm(*first);
    end_swarm(*second);
    EXPECT_TRUE(newcomer->quit());
    check_after("60 ids that speak into a full table", *pings, memory,
                std::to_string(spoke_first + spoke_second) + " ids spoke; " + std::to_string(with_history) +
                    " devices with a history; attack " + std::to_string(attack) + " s; new device met in " +
                    std::to_string(met_in) + " s, its first words in " + std::to_string(first_words) +
                    " s, V's answer in " + std::to_string(answered) + " s, its words again in " +
                    std::to_string(again) + " s; H's chats during in " + std::to_string(during) + " s");
    check_store();
}

// 100 strangers post 60 KB chats at their budgets and 4 more post offers of 1,000 files
// (which they never serve) for the load's seconds: V keeps what strangers together may
// keep, and H, whom V's user knows, is served throughout.
TEST_F(StrangerBudgets, StrangersAtTheirBudgetsGrowTheStoreByLittle) {
    constexpr int chatters = 100;
    constexpr int offerers = 4;
    start_victim_and_honest();
    if (HasFatalFailure()) return;
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), chatters + offerers, 0);
    const std::uintmax_t before = database_bytes(victim_device().data_folder());
    rss_watch memory(victim->pid());
    auto pings = start_pings(300);
    // A sanitizer build takes the strangers' hour of chats little faster than the load's
    // seconds: it floods for twice as long, so that the chats are more likely told to wait.
    // The plain build floods on until each swarm was told to wait, as a slow run beside
    // other tests may not have been in the load's seconds (7 offers taken in 12 s once).
#ifdef MESK_SANITIZED
    const int flood_seconds = 2 * load_seconds();
    const std::string until_busy = "no";
#else
    const int flood_seconds = load_seconds();
    const std::string until_busy = "yes";
#endif
    const std::string seconds = std::to_string(flood_seconds);
    auto chats = start_swarm("chat-flood", {sources.begin(), sources.begin() + chatters}, "talker",
                             {"--bytes", std::to_string(60 * 1024), "--seconds", seconds, "--until-busy", until_busy});
    auto offers = start_swarm("offer-flood", {sources.begin() + chatters, sources.end()}, "offerer",
                              {"--files", "1000", "--bytes", "1000", "--seconds", seconds, "--until-busy", until_busy});
    const auto attack_start = clock_type::now();
    std::this_thread::sleep_for(2s);
    const double during = both_ways(*victim, *honest, "during");
    const double file_during = honest_file("during");
    const auto asked = clock_type::now();
    EXPECT_EQ(victim->request("/get_device_info", "{}")["status"].string_value(), "success");
    const double info_during = seconds_since(asked);

    const std::vector<long> chat_counts = flood_counts(*chats, std::chrono::seconds(flood_seconds + 180));
    const std::vector<long> offer_counts = flood_counts(*offers, std::chrono::seconds(flood_seconds + 180));
    const double attack = seconds_since(attack_start);
#ifndef MESK_SANITIZED
    // A sanitizer's victim, beside the other tests of its run, may answer too few chats to
    // reach a budget in the load's seconds (177 taken in 40 s once, 764 answered
    // otherwise), and stores each offer of 1,000 files so slowly that it answers
    // only a few of them: there the run looks for races and leaks, and the plain build
    // proves the budgets.
    EXPECT_GT(chat_counts[1], 0) << "the chats were never told to wait: the run proves nothing";
    EXPECT_GT(offer_counts[1], 0) << "the offers were never told to wait: the run proves nothing";
#endif
    end_swarm(*chats);
    end_swarm(*offers);
    const double file_after = honest_file("after");
    check_after("100 strangers posting 60 KB chats and 4 posting 1,000-file offers", *pings, memory,
                std::to_string(chat_counts[0]) + " chats taken, " + std::to_string(chat_counts[1]) + " told busy, " +
                    std::to_string(chat_counts[2]) + " refused otherwise; " + std::to_string(offer_counts[0]) +
                    " offers taken, " + std::to_string(offer_counts[1]) + " told busy in " + std::to_string(attack) +
                    " s; H's chats during in " + std::to_string(during) + " s, its file in " +
                    std::to_string(file_during) + " s during and " + std::to_string(file_after) +
                    " s after; /get_device_info during " + std::to_string(info_during) + " s; victim database before " +
                    std::to_string(before / 1024) + " kB");
    ASSERT_TRUE(victim->quit());
    const std::uintmax_t after = database_bytes(victim_device().data_folder());
    std::cerr << "stranger budgets: victim database grew by " << (after - std::min(after, before)) / 1024 << " kB\n";
    EXPECT_LT(after - std::min(after, before), std::uintmax_t{64} * 1024 * 1024)
        << "strangers grew the victim's database by 64 MB or more";
    EXPECT_TRUE(honest->quit());
}

// 100 strangers post 60 KB chats at their budgets on a budget clock a thousand times as
// fast, so that 20 s stand in for the hours a core that runs for weeks meets (their
// rates alone would have it keep twice their ceiling): V keeps no more of strangers'
// chats than the ceiling, its database stays under 100 MB, and H is served throughout.
TEST_F(StrangerBudgets, StrangersAtTheirBudgetsForWeeksKeepTheStoreUnderItsCeiling) {
    constexpr int chatters = 100;
    start_victim_and_honest({}, {"--budget-clock-rate", "1000"});
    if (HasFatalFailure()) return;
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), chatters, 0);
    auto chats = start_swarm("chat-flood", sources, "talker",
                             {"--bytes", std::to_string(60 * 1024), "--seconds", std::to_string(2 * load_seconds())});
    const auto attack_start = clock_type::now();
    std::this_thread::sleep_for(2s);
    const double during = both_ways(*victim, *honest, "during");
    const std::vector<long> counts = flood_counts(*chats, std::chrono::seconds(2 * load_seconds() + 180));
    const double attack = seconds_since(attack_start);
    end_swarm(*chats);
    const double after = both_ways(*victim, *honest, "after");
    const auto ceiling = static_cast<std::int64_t>(vandrel::limits::strangers_kept_bytes);
    const std::int64_t offered = counts[0] * 60 * 1024;
    std::cerr << "strangers for weeks: " << counts[0] << " chats taken (" << offered / 1024 << " kB), " << counts[1]
              << " told busy in " << attack << " s; H's chats during in " << during << " s, after in " << after
              << " s\n";
#ifndef MESK_SANITIZED
    EXPECT_GT(offered, ceiling * 3 / 2) << "the strangers kept too little to reach the ceiling: the run proves nothing";
#endif
    ASSERT_TRUE(victim->quit());
    const std::uintmax_t db_bytes = database_bytes(victim_device().data_folder());
    const auto db = open_app_db(victim_device().data_folder());
    const std::int64_t kept = strangers_text_bytes(*db);
    // The copy of each stranger's last text its row keeps is a preview.
    const std::int64_t rows = db->execAndGet("select count(*) from devices where not known").getInt64();
    const std::int64_t previews =
        db->execAndGet("select coalesce(sum(length(cast(last_message as blob))), 0) from devices where not known")
            .getInt64();
    std::cerr << "strangers' chats kept " << kept / 1024 << " kB, their " << rows << " rows' last messages " << previews
              << " bytes; victim database " << db_bytes / 1024 << " kB\n";
    EXPECT_LE(kept, ceiling) << "strangers keep more than their ceiling";
    EXPECT_LE(previews, rows * static_cast<std::int64_t>(vandrel::limits::last_message_bytes));
    EXPECT_LT(db_bytes, std::uintmax_t{100} * 1024 * 1024) << "the victim's database grew past 100 MB";
    EXPECT_TRUE(honest->quit());
}

// Strangers post 60 KB texts that begin with NUL or are all four-byte characters, and
// others offer files whose names are long in three-byte characters, at their budgets on a
// budget clock 50,000 times as fast, while V is restarted after each of three rounds:
// the rounds stand in for weeks. After every restart what strangers keep is under the
// ceiling, in bytes as the tables hold them and as V counts it; V's database and its log
// stay under 100 MB together throughout; H's chats and its file get in during and after.
TEST_F(StrangerBudgets, StrangersTextsOfAnyBytesStayUnderTheCeilingAcrossRestarts) {
    // Three rounds at least; on a busy machine the victim takes fewer texts a round, and
    // more rounds (each ending in a restart) carry the strangers past twice the ceiling.
    constexpr int rounds = 3;
    constexpr int most_rounds = 8;
    constexpr int per_kind = 4;
    constexpr int offerers = 2;
    const std::vector<std::string> options = {"--budget-clock-rate", "50000"};
    start_victim_and_honest({}, options);
    if (HasFatalFailure()) return;
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), 2 * per_kind + offerers, 0);
    const auto group = [&](int first, int count) {
        return std::vector<std::string>(sources.begin() + first, sources.begin() + first + count);
    };
    const std::string folder = victim_device().data_folder();
    peak_watch store_size([&] { return static_cast<long>(database_bytes(folder)); });
    // A sanitizer's victim takes fewer texts in the same seconds: the bounds hold all the
    // same, and the plain build proves that the ceiling was passed.
    const int flood_seconds = load_seconds();
    const std::string seconds = std::to_string(flood_seconds);
    const auto ceiling = static_cast<std::int64_t>(vandrel::limits::strangers_kept_bytes);
    const std::string text_bytes = std::to_string(60 * 1024);
    std::int64_t offered = 0;
    double during = -1, file_during = -1;
    std::string figures;
#ifdef MESK_SANITIZED
    constexpr bool until_twice_the_ceiling = false;
#else
    constexpr bool until_twice_the_ceiling = true;
#endif
    const auto more_rounds = [&](int round) {
        return round <= rounds || (until_twice_the_ceiling && offered <= 2 * ceiling && round <= most_rounds);
    };
    for (int round = 1; more_rounds(round); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The same ids with the same keys each round.
        auto nul = start_swarm("chat-flood", group(0, per_kind), "nul",
                               {"--bytes", text_bytes, "--seconds", seconds, "--text", "nul"});
        auto wide = start_swarm("chat-flood", group(per_kind, per_kind), "wide",
                                {"--bytes", text_bytes, "--seconds", seconds, "--text", "four-byte"});
        auto offers = start_swarm("offer-flood", group(2 * per_kind, offerers), "offer",
                                  {"--files", "1000", "--bytes", "1000", "--seconds", seconds, "--long-names", "yes"});
        if (round == 2) {
            std::this_thread::sleep_for(2s);
            during = both_ways(*victim, *honest, "during");
            file_during = honest_file("during");
        }
        const auto limit = std::chrono::seconds(flood_seconds + 180);
        const std::vector<long> nul_counts = flood_counts(*nul, limit);
        const std::vector<long> wide_counts = flood_counts(*wide, limit);
        const std::vector<long> offer_counts = flood_counts(*offers, limit);
        offered += (nul_counts[0] + wide_counts[0]) * 60 * 1024;
        end_swarm(*nul);
        end_swarm(*wide);
        end_swarm(*offers);
        const std::string tag = "round-" + std::to_string(round);
        const double between = both_ways(*victim, *honest, tag);

        // What the restart counts again is what the tables hold.
        ASSERT_TRUE(victim->quit());
        {
            const auto db = open_app_db(folder);
            const std::int64_t texts = strangers_text_bytes(*db);
            const std::int64_t counted =
                db->execAndGet("select coalesce(sum(kept_bytes), 0) from devices where not known").getInt64();
            figures += " round " + std::to_string(round) + ": " + std::to_string(nul_counts[0] + wide_counts[0]) +
                       " texts and " + std::to_string(offer_counts[0]) + " offers taken, H's chats after it in " +
                       std::to_string(between) + " s, strangers' texts " + std::to_string(texts / 1024) +
                       " kB, counted " + std::to_string(counted / 1024) + " kB, store " +
                       std::to_string(database_bytes(folder) / 1024) + " kB;";
            EXPECT_LE(texts, ceiling) << "strangers keep more than their ceiling";
            EXPECT_LE(counted, ceiling);
            EXPECT_GE(counted, texts) << "what strangers keep is counted short";
        }
        victim = start_mesk_session(*net_, victim_device(), options);
        ASSERT_TRUE(victim) << "V did not start again";
        meet(*victim, victim_device(), *honest, honest_device());
    }
    const double after = both_ways(*victim, *honest, "after");
    const double file_after = honest_file("after");
    ASSERT_TRUE(victim->quit());
    const long largest = store_size.finish();
    std::cerr << "strangers' texts of any bytes across restarts:" << figures << " " << offered / 1024
              << " kB of texts taken in all; H's chats during in " << during << " s, after in " << after
              << " s; its file during in " << file_during << " s, after in " << file_after
              << " s; V's database and log at most " << largest / 1024 << " kB\n";
    EXPECT_LT(largest, 100L * 1024 * 1024) << "V's database and its log grew past 100 MB";
#ifndef MESK_SANITIZED
    EXPECT_GT(offered, 2 * ceiling) << "the strangers offered too little to pass the ceiling: the run proves nothing";
#endif
    EXPECT_TRUE(honest->quit());
}

}  // namespace

namespace {

// V's strangers' files that have not arrived, read while it runs.
std::int64_t strangers_files_to_come(const std::string& data_folder) {
    const auto db = open_app_db(data_folder);
    return db
        ->execAndGet(
            "select count(*) from files_to_receive where status not in ('complete', 'complete_sent') and sender not "
            "in (select id from devices where known = 1)")
        .getInt64();
}

}  // namespace

// Eight strangers offer V thousands of empty files side by side, at a budget clock 300
// times as fast, and then stop serving them: V's strangers' files still to come never
// pass the bound while they offer, the files of those that stopped are given up once
// they made no progress for the wait (six seconds here), and a new stranger's offer is
// then taken; H's file gets in during and after.
TEST_F(StrangerBudgets, StrangersWhoseFilesDoNotComeGiveTheirPlacesUp) {
    constexpr int offerers = 8;
    constexpr int rate = 300;
    start_victim_and_honest({}, {"--budget-clock-rate", std::to_string(rate)});
    if (HasFatalFailure()) return;
    const std::vector<std::string> sources = net_->add_many_addresses(attacker_device(), offerers + 1, 0);
    const std::string folder = victim_device().data_folder();
    std::atomic<bool> watching{true};
    std::atomic<std::int64_t> most{0};
    std::thread watch([&] {
        while (watching) {
            try {
                most = std::max<std::int64_t>(most, strangers_files_to_come(folder));
            } catch (const std::exception&) {
                // The store was busy: the next look counts.
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    auto offers = start_swarm("offer-flood", {sources.begin(), sources.begin() + offerers}, "offerer",
                              {"--files", "1000", "--bytes", "0", "--seconds", "4", "--until-busy", "yes"});
    const double file_during = honest_file("during");
    const std::vector<long> counts = flood_counts(*offers, 120s);
    end_swarm(*offers);
    const auto stopped = clock_type::now();
    const std::int64_t left_at_stop = strangers_files_to_come(folder);
    const bool given_up = poll_until([&] { return strangers_files_to_come(folder) == 0; }, 60s);
    const double give_up = seconds_since(stopped);
    watching = false;
    watch.join();
    auto late = start_swarm("slow-offers", {sources.back()}, "late", {"--bytes", "1000", "--rate", "100000"});
    const auto late_start = clock_type::now();
    const bool late_taken = late->take_prefixed("offered", 60s).has_value();
    const double late_seconds = seconds_since(late_start);
    end_swarm(*late);
    const double file_after = honest_file("after");
    std::cerr << "strangers whose files do not come: " << counts[0] << " offers taken, " << counts[1]
              << " told busy; strangers' files to come at most " << most << " (bound "
              << vandrel::limits::strangers_files_to_come << "), " << left_at_stop << " when they stopped, given up in "
              << give_up << " s; a new stranger's offer taken in " << late_seconds << " s; H's file during in "
              << file_during << " s, after in " << file_after << " s\n";
    EXPECT_GT(counts[1], 0) << "the offers were never told to wait: the run proves nothing";
    for (const std::int64_t seen : {most.load(), left_at_stop})
        EXPECT_LE(seen, static_cast<std::int64_t>(vandrel::limits::strangers_files_to_come))
            << "strangers' files to come passed the bound";
    EXPECT_TRUE(given_up) << "the files of strangers that stopped serving were not given up";
    EXPECT_TRUE(late_taken) << "a new stranger's offer was not taken";
    check_store();
}
