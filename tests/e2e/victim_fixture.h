// What the suites of hostile peers share: a victim V and an honest peer H that has
// chatted with it both ways, an attacker X and a device for newcomers, in namespaces of
// their own; H's chats, pings and 1 MB files to V timed, V's interface, memory and
// database looked at, each suite's figures printed on one line.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/json.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/rss_watch.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/stub_peer.h"
#include "tests/support/test_mounts.h"

namespace vandrel::testing {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

inline constexpr auto chat_limit = 10s;
inline constexpr auto file_limit = 20s;
// Beside a slow offer that takes V's room: the slow file yields it within a window
// without rate (30 s).
inline constexpr auto file_limit_beside_room = 40s;

// How long the floods last: MESK_LOAD_SECONDS (bench/hostile_load.sh), else 10 s.
inline int load_seconds() {
    const char* text = std::getenv("MESK_LOAD_SECONDS");
    return text != nullptr && *text != '\0' ? std::max(1, std::atoi(text)) : 10;
}

// Polls a question that costs the victim a request four times a second.
template <class Predicate>
inline bool poll_until(Predicate done, std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
            if (done()) return true;
            std::this_thread::sleep_for(250ms);
            return false;
        },
        limit);
}

inline double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

inline std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + item;
    return text;
}

inline std::uintmax_t database_bytes(const std::string& data_folder) {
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

inline ping_figures read_pings(OutputReader& pings) {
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

// V (device 0), H (device 1) that has chatted with it both ways (each is known to the
// other), the attacker X (device 2), and a device for newcomers (device 3).
class VictimFixture : public NetworkFixture<4> {
protected:
    const TestDevice& victim_device() const { return net_->device(0); }
    const TestDevice& honest_device() const { return net_->device(1); }
    const TestDevice& attacker_device() const { return net_->device(2); }
    const TestDevice& newcomer_device() const { return net_->device(3); }

    // Starts V (its store first seeded by `seed`, when given; with mesk's options) and H,
    // and has them meet and chat both ways.
    void start_victim_and_honest(const std::function<void(SQLite::Database&)>& seed = {},
                                 const std::vector<std::string>& victim_options = {}) {
        if (seed) seed(*open_app_db(victim_device().data_folder()));
        victim = start_mesk_session(*net_, victim_device(), victim_options);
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
        if (type_chat(from, to.id(), id, id)["status"].string_value() != "success") return -1;
        const Json told = to.event("new_chat", limit, chat_id_is(id));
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

    // Strangers in V's store with a pinned key and a history (read while it runs): known
    // peers have places of their own.
    std::int64_t devices_with_history() {
        const auto db = open_app_db(victim_device().data_folder());
        return db
            ->execAndGet(
                "select count(*) from devices d where known = 0 and key_sha256 <> '' and (exists (select 1 from "
                "chats where "
                "sender = d.id or receiver = d.id) or exists (select 1 from uploads where receiver = d.id) or "
                "exists (select 1 from downloads where sender = d.id))")
            .getInt64();
    }

    // V's downloads folder, when a row gives it a disk of its own; it goes after both.
    std::unique_ptr<test_mount> disk;
    std::unique_ptr<MeskSession> victim;
    std::unique_ptr<MeskSession> honest;
};

// V's device table holds `count` devices with a pinned key (PREFIX1, PREFIX2, ...) and,
// `with_history`, chats from them: strangers met before.
inline void seed_devices_with_history(SQLite::Database& db, int count, bool with_history = true,
                                      const std::string& prefix = "met") {
    const auto now = static_cast<std::int64_t>(vandrel::now_ms());
    SQLite::Statement device(
        db, "insert into devices (id, alias, sysinfo, date_updated, key_sha256) values (?, 'Met', 'linux/met', ?, ?)");
    SQLite::Statement chat(db,
                           "insert into chats (id, sender, receiver, type, data, sent, date_created, date_updated) "
                           "values (?, ?, 'me', 'text', 'hello', '1', ?, ?)");
    for (int i = 1; i <= count; ++i) {
        const std::string id = prefix + std::to_string(i);
        device.bind(1, id);
        device.bind(2, now);
        device.bind(3, std::string(64, 'a' + static_cast<char>(i % 6)));
        device.exec();
        device.reset();
        if (!with_history) continue;
        chat.bind(1, prefix + "-chat-" + std::to_string(i));
        chat.bind(2, id);
        chat.bind(3, now);
        chat.bind(4, now);
        chat.exec();
        chat.reset();
    }
}

}  // namespace vandrel::testing
