// A user writes to thousands of devices over a device's life: every send is taken, also
// past the known peers' bound, after a restart and from a store of an earlier version.
// Real processes in namespaces: V, whose store comes from before the known mark with
// 2,600 devices written to (half of those conversations older than the retention, so
// the start-up purge erases them), and its peer H. V's interface describes and writes to
// 2,000 devices it never wrote to, one after another, and to H, which gets each chat.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <SQLiteCpp/VariadicBind.h>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/json.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/purge.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;

namespace {

using clock_type = std::chrono::steady_clock;

// Devices V's earlier version wrote to: the first `erased` long ago (their conversations
// go with the purge, the oldest first), the rest lately.
constexpr int written_before = 2600;
constexpr int erased = 1300;

const std::string v_id(64, 'e');

class KnownDevices : public NetworkFixture<2> {
protected:
    const TestDevice& v() const { return net_->device(0); }
    const TestDevice& h() const { return net_->device(1); }

    // V's store as its earlier version left it: no known mark, no send dates.
    void seed_earlier_store() {
        const auto db = open_app_db(v().data_folder());
        SQLite::Transaction transaction(*db);
        db->exec("insert into config (config_key, config_value) values ('userid', '" + v_id + "')");
        const std::int64_t now = vandrel::now_ms();
        const std::int64_t long_ago = now - 3 * vandrel::retention_ms;
        SQLite::Statement device(*db,
                                 "insert into devices (id, alias, sysinfo, date_updated, key_sha256) values (?, "
                                 "'Old', 'linux/old', ?, ?)");
        SQLite::Statement chat(*db,
                               "insert into chats (id, sender, receiver, type, data, sent, date_created, date_updated) "
                               "values (?, ?, ?, 'text', 'hello', '1', ?, ?)");
        for (int i = 0; i < written_before; ++i) {
            const std::string id = "old-" + std::to_string(i);
            const std::int64_t date = i < erased ? long_ago + i : now - (written_before - i);
            SQLite::bind(device, id, date, std::string(64, 'a' + static_cast<char>(i % 6)));
            device.exec();
            device.reset();
            SQLite::bind(chat, "to-" + id, v_id, id, date, date);
            chat.exec();
            chat.reset();
        }
        transaction.commit();
        db->exec("drop index if exists devices_by_known");
        std::vector<std::string> triggers;
        SQLite::Statement named(*db, "select name from sqlite_master where type = 'trigger'");
        while (named.executeStep()) triggers.push_back(named.getColumn(0).getString());
        for (const std::string& trigger : triggers) db->exec("drop trigger " + trigger);
        for (const char* column : {"known", "kept_bytes", "last_sent"})
            db->exec(std::string("alter table devices drop column ") + column);
    }

    std::unique_ptr<MeskSession> start_v() {
        auto session = start_mesk_session(*net_, v());
        EXPECT_TRUE(session);
        if (session) {
            EXPECT_EQ(session->id(), v_id);
        }
        return session;
    }

    // A request V's interface makes, its reply read past every event before it.
    static Json ask(MeskSession& on, const std::string& endpoint, const Json& body) {
        on.process().write_line(endpoint + " " + body.dump());
        const std::string prefix = "reply " + endpoint + " ";
        const auto line = on.take_after([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, 30s);
        return line ? parse_json(line->substr(prefix.size())) : Json();
    }

    // V describes each new device and writes to it; every send is taken. The seconds of
    // each send, in order.
    std::vector<double> write_to_new_devices(MeskSession& on, int first, int count) {
        std::vector<double> seconds;
        for (int i = first; i < first + count; ++i) {
            const std::string id = "new-" + std::to_string(i);
            const Json made =
                ask(on, "/create_device", Json::object{{"id", id}, {"alias", "Pupil"}, {"sys_info", "linux/tablet"}});
            EXPECT_EQ(made["status"].string_value(), "success") << id << ": " << made.dump();
            const auto sent_at = clock_type::now();
            const Json sent = ask(
                on, "/create_chat",
                Json::object{
                    {"id", "hello-" + id}, {"sender", v_id}, {"receiver", id}, {"type", "text"}, {"data", "Welcome"}});
            seconds.push_back(std::chrono::duration<double>(clock_type::now() - sent_at).count());
            EXPECT_EQ(sent["status"].string_value(), "success") << id << ": " << sent.dump();
            if (sent["status"].string_value() != "success") break;
        }
        return seconds;
    }

    // V writes to H, which gets the chat.
    void write_to_h(MeskSession& victim, MeskSession& honest, const std::string& id) {
        EXPECT_EQ(type_chat(victim, honest.id(), id, "still there?")["status"].string_value(), "success");
        EXPECT_FALSE(honest.event("new_chat", 30s, chat_id_is(id)).is_null()) << "H did not get " << id;
    }

    static double median(std::vector<double> values) {
        if (values.empty()) return -1;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
};

TEST_F(KnownDevices, EverySendToANewDeviceIsTakenPastTheBoundAfterARestartAndFromAnEarlierStore) {
    seed_earlier_store();
    auto victim = start_v();
    auto honest = start_mesk_session(*net_, h());
    ASSERT_TRUE(victim && honest);
    ASSERT_TRUE(victim->lists({{honest->id(), h().address}}, clock_type::now() + 30s)) << "V did not meet H";

    // The bound is passed on the way: each send past it takes an erased device's mark.
    const int before_restart = 1600;
    const std::vector<double> seconds = write_to_new_devices(*victim, 0, before_restart);
    ASSERT_EQ(seconds.size(), static_cast<std::size_t>(before_restart));
    write_to_h(*victim, *honest, "to-h-1");
    const std::vector<double> first(seconds.begin(), seconds.begin() + 100);
    const std::vector<double> last(seconds.end() - 100, seconds.end());
    std::cerr << "sends to new devices: median " << median(first) * 1000 << " ms of the first 100, "
              << median(last) * 1000 << " ms of the last 100 (bench/known_peers_bench.cpp measures it)\n";

    ASSERT_TRUE(victim->quit());
    victim = start_v();
    ASSERT_TRUE(victim);
    ASSERT_TRUE(victim->lists({{honest->id(), h().address}}, clock_type::now() + 30s)) << "V did not meet H again";
    const int after_restart = 400;
    EXPECT_EQ(write_to_new_devices(*victim, before_restart, after_restart).size(),
              static_cast<std::size_t>(after_restart));
    write_to_h(*victim, *honest, "to-h-2");
    ASSERT_TRUE(victim->quit());
    EXPECT_TRUE(honest->quit());

    // Known: every device written to, but for the erased ones written to longest ago,
    // as many as the sends past the bound. Those that gave way are strangers with their
    // keys; the ones that gave way before the restart were met last beyond the retention,
    // so the start-up purge took their rows as any such stranger's.
    const auto db = open_app_db(v().data_folder());
    const auto number = [&](const std::string& sql) { return db->execAndGet(sql).getInt64(); };
    EXPECT_EQ(number("select count(*) from devices where known = 1"),
              static_cast<std::int64_t>(vandrel::limits::known_devices));
    EXPECT_EQ(number("select count(*) from devices where known = 1 and id like 'new-%'"),
              before_restart + after_restart);
    EXPECT_EQ(number("select known from devices where id = '" + honest->id() + "'"), 1);
    const std::int64_t gave_way_before =
        written_before + before_restart + 1 - static_cast<std::int64_t>(vandrel::limits::known_devices);
    EXPECT_EQ(number("select count(*) from devices where id like 'old-%'"), written_before - gave_way_before);
    const std::string old_strangers = " from devices where known = 0 and id like 'old-%'";
    EXPECT_EQ(number("select count(*)" + old_strangers + " and key_sha256 <> ''"), after_restart)
        << "a device that gave way keeps its key";
    EXPECT_EQ(number("select min(cast(substr(id, 5) as integer))" + old_strangers), gave_way_before);
    EXPECT_EQ(number("select max(cast(substr(id, 5) as integer))" + old_strangers), gave_way_before + after_restart - 1)
        << "those written to longest ago gave way first";
    EXPECT_EQ(number("select count(*) from chats where receiver like 'old-%'"), written_before - erased)
        << "no conversation went to make room";
}

}  // namespace
