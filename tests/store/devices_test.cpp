#include "core_lib/store/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/store/chat_records.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/purge.h"
#include "core_lib/store/removals.h"
#include "core_lib/store/settings.h"
#include "tests/support/temp_store.h"
#include "tests/support/test_images.h"

namespace vandrel {
namespace {

using testing::StoreTest;
using rows_t = std::vector<std::vector<std::string>>;

const char* row_query =
    "select id, sysinfo, alias, last_message, date_last_message, unread, last_ip, avatar, send_notifications from "
    "devices";

struct upsert_case {
    const char* name;
    bool existing;  // a row d1 (sys, Alias, 10.0.0.1) with a summary exists first
    const char* sys_info;
    const char* alias;
    const char* ip;
    bool written;                  // a new row or date_updated changed
    std::vector<std::string> row;  // expected row, empty for none
};

const upsert_case upsert_cases[] = {
    {"new_without_alias_or_ip", false, "sys", "", "", false, {}},
    {"new_with_alias", false, "sys", "Alias", "", true, {"d1", "sys", "Alias", "", "0", "0", "", "", "0"}},
    {"new_with_ip", false, "sys", "", "10.0.0.9", true, {"d1", "sys", "", "", "0", "0", "10.0.0.9", "", "0"}},
    {"known_same_alias_and_ip_new_sysinfo",
     true,
     "other sys",
     "Alias",
     "10.0.0.1",
     false,
     {"d1", "sys", "Alias", "hello", "5", "3", "10.0.0.1", "pic", "1"}},
    {"known_new_ip",
     true,
     "new sys",
     "Alias",
     "10.0.0.2",
     true,
     {"d1", "new sys", "Alias", "hello", "5", "3", "10.0.0.2", "pic", "1"}},
    {"known_new_alias",
     true,
     "sys",
     "Renamed",
     "10.0.0.1",
     true,
     {"d1", "sys", "Renamed", "hello", "5", "3", "10.0.0.1", "pic", "1"}},
    {"alias_differs_in_case_only",
     true,
     "sys",
     "alias",
     "10.0.0.1",
     true,
     {"d1", "sys", "alias", "hello", "5", "3", "10.0.0.1", "pic", "1"}},
};

class UpsertDeviceTest : public StoreTest, public ::testing::WithParamInterface<upsert_case> {};

TEST_P(UpsertDeviceTest, WritesOnlyANewOrChangedDevice) {
    const upsert_case& c = GetParam();
    if (c.existing) {
        store.exec(
            "insert into devices (id, sysinfo, alias, last_message, date_last_message, unread, last_ip, avatar, "
            "send_notifications, date_updated) values ('d1', 'sys', 'Alias', 'hello', 5, 3, '10.0.0.1', 'pic', 1, 7)");
    }
    const std::int64_t before = now_ms();
    db_upsert_device("d1", c.sys_info, c.alias, c.ip);

    const rows_t rows = store.rows(row_query);
    if (c.row.empty()) {
        EXPECT_TRUE(rows.empty());
    } else {
        EXPECT_EQ(rows, rows_t{c.row});
    }
    EXPECT_EQ(store.ui().count("peers_updated"), c.written ? 1u : 0u);
    const std::int64_t updated = store.number("select date_updated from devices");
    if (c.written) {
        EXPECT_GE(updated, before);
    } else if (c.existing) {
        EXPECT_EQ(updated, 7);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpsertDeviceTest, ::testing::ValuesIn(upsert_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StoreTest, UpsertWhoseReadFailsWritesNothingButStillRefreshes) {
    store.exec("alter table devices rename to devices_away");
    EXPECT_NO_THROW(db_upsert_device("d1", "sys", "Alias", "10.0.0.1"));
    EXPECT_EQ(store.ui().count("peers_updated"), 1u);
    store.exec("alter table devices_away rename to devices");
    EXPECT_EQ(store.number("select count(*) from devices"), 0);
}

TEST_F(StoreTest, DevicesUpdatedSinceComparesStrictlyExceptFromZero) {
    store.exec("insert into devices (id, date_updated) values ('a', 100), ('b', 200), ('c', 0)");
    const auto ids = [](const std::vector<Json>& records) {
        std::vector<std::string> result;
        for (const Json& r : records) result.push_back(r["id"].string_value());
        std::sort(result.begin(), result.end());
        return result;
    };
    EXPECT_EQ(ids(db_get_devices_updated_since(0)), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ids(db_get_devices_updated_since(100)), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(db_get_devices_updated_since(200).empty());
}

TEST_F(StoreTest, DeviceRecordsAreStringsWithTheSeenAddress) {
    store.exec(
        "insert into devices (id, alias, sysinfo, date_updated, last_message, date_last_message, unread, last_ip, "
        "avatar, send_notifications) values ('a', 'Al', 'sys', 5, 'hi', 4, 2, '10.0.0.1', 'pic', 1)");
    set_peer_ip("a", "192.168.1.7");
    const auto records = db_get_devices_updated_since(0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], Json(Json::object{{"id", "a"},
                                            {"alias", "Al"},
                                            {"sys_info", "sys"},
                                            {"date_updated", "5"},
                                            {"last_message", "hi"},
                                            {"date_last_message", "4"},
                                            {"unread", "2"},
                                            {"ip", "192.168.1.7"},
                                            {"avatar", "pic"},
                                            {"send_notifications", "1"}}));
    EXPECT_EQ(db_get_device("a"),
              Json(Json::object{
                  {"id", "a"}, {"alias", "Al"}, {"sys_info", "sys"}, {"date_updated", "5"}, {"ip", "192.168.1.7"}}));
}

TEST_F(StoreTest, DeviceNotSeenHasNoAddressAndMissingDeviceIsNull) {
    store.exec("insert into devices (id, last_ip) values ('a', '10.0.0.1')");
    EXPECT_EQ(db_get_device("a")["ip"].string_value(), "");
    EXPECT_EQ(db_get_device_last_ip("a"), "10.0.0.1");
    EXPECT_TRUE(db_get_device("missing").is_null());
    EXPECT_EQ(db_get_device_last_ip("missing"), "");
}

TEST_F(StoreTest, TotalUnreadSumsEveryDevice) {
    EXPECT_EQ(db_get_total_unread(), 0);
    store.exec("insert into devices (id, unread) values ('a', 2), ('b', 5)");
    EXPECT_EQ(db_get_total_unread(), 7);
    db_mark_device_read("b");
    EXPECT_EQ(db_get_total_unread(), 2);
    EXPECT_GT(store.number("select date_updated from devices where id = 'b'"), 0);
}

TEST_F(StoreTest, SendNotificationsIsTrueOnlyForOne) {
    store.exec("insert into devices (id, send_notifications) values ('one', 1), ('two', 2), ('zero', 0)");
    EXPECT_TRUE(db_get_device_send_notifications("one"));
    EXPECT_FALSE(db_get_device_send_notifications("two"));
    EXPECT_FALSE(db_get_device_send_notifications("zero"));
    EXPECT_FALSE(db_get_device_send_notifications("missing"));

    db_set_device_send_notifications(1, "zero");
    EXPECT_TRUE(db_get_device_send_notifications("zero"));
    db_set_device_send_notifications(1, "missing");
    EXPECT_EQ(store.ui().count("peers_updated"), 2u);
    EXPECT_EQ(store.number("select count(*) from devices"), 3);
}

TEST_F(StoreTest, RecentPeerIpsAreDistinctNonEmptyNewestFirst) {
    for (int i = 0; i < 14; ++i) {
        store.exec("insert into devices (id, last_ip, date_updated) values ('d" + std::to_string(i) + "', '10.0.0." +
                   std::to_string(i) + "', " + std::to_string(100 + i) + ")");
    }
    store.exec("insert into devices (id, last_ip, date_updated) values ('dup', '10.0.0.13', 50), ('none', '', 999)");
    const auto ips = db_get_recent_peer_ips();
    ASSERT_EQ(ips.size(), 10u);
    EXPECT_EQ(ips.front(), "10.0.0.13");
    EXPECT_EQ(ips.back(), "10.0.0.4");
}

TEST_F(StoreTest, DeviceUpdatesOfAMissingIdChangeNothing) {
    db_touch_device("missing");
    db_set_device_avatar("missing", "pic");
    db_mark_device_read("missing");
    EXPECT_EQ(store.number("select count(*) from devices"), 0);

    store.exec("insert into devices (id) values ('a')");
    db_set_device_avatar("a", testing::picture_text(64));
    db_touch_device("a");
    EXPECT_EQ(store.text("select avatar from devices"), testing::picture_text(64));
    EXPECT_GT(store.number("select date_updated from devices"), 0);
}

TEST_F(StoreTest, AvatarsAreBoundedInTotalAndThoseOfDevicesWithChatsStay) {
    const std::size_t each = limits::avatar_bytes;
    const std::size_t fit = limits::avatar_total_bytes / each;
    // A friend with a chat, then as many strangers as the total holds.
    store.exec("insert into devices (id, date_updated) values ('friend', 1)");
    store.exec("insert into chats (id, sender, receiver) values ('c1', 'friend', 'me')");
    EXPECT_TRUE(db_set_device_avatar("friend", testing::picture_text(each)));
    for (std::size_t i = 0; i < fit; ++i) {
        const std::string id = "s" + std::to_string(i);
        store.exec("insert into devices (id, date_updated) values ('" + id + "', " + std::to_string(10 + i) + ")");
        EXPECT_TRUE(db_set_device_avatar(id, testing::picture_text(each))) << i;
        EXPECT_LE(store.number("select sum(length(avatar)) from devices"),
                  static_cast<std::int64_t>(limits::avatar_total_bytes));
    }
    EXPECT_EQ(store.number("select length(avatar) from devices where id = 'friend'"), static_cast<std::int64_t>(each));
    EXPECT_EQ(store.text("select avatar from devices where id = 's0'"), "") << "the oldest stranger's went";
    EXPECT_EQ(store.number("select length(avatar) from devices where id = 's1'"), static_cast<std::int64_t>(each));

    // When only devices with chats hold pictures, a stranger's is not taken.
    store.exec("update devices set avatar = '' where id <> 'friend'");
    store.exec("update devices set avatar = '" + std::string(limits::avatar_total_bytes - 10, 'f') +
               "' where id = 'friend'");
    EXPECT_FALSE(db_set_device_avatar("s3", testing::picture_text(100)));
    EXPECT_EQ(store.text("select avatar from devices where id = 's3'"), "");
}

// A device row, with a pinned key or not, and a history of one kind or none.
enum class history { none, chat_from, chat_to, upload_to, download_from };

// A chat or an upload to it is the user's, which marks it known.
void add_device(testing::temp_store& store, const std::string& id, bool key, history kind, int date) {
    const bool known = kind == history::chat_to || kind == history::upload_to;
    store.exec("insert into devices (id, date_updated, key_sha256, known) values ('" + id + "', " +
               std::to_string(date) + ", '" + (key ? "k" : "") + "', " + (known ? "1" : "0") + ")");
    switch (kind) {
        case history::none:
            break;
        case history::chat_from:
            store.exec("insert into chats (id, sender, receiver) values ('c-" + id + "', '" + id + "', 'me')");
            break;
        case history::chat_to:
            store.exec("insert into chats (id, sender, receiver) values ('c-" + id + "', 'me', '" + id + "')");
            break;
        case history::upload_to:
            store.exec("insert into uploads (id, sender, receiver) values ('u-" + id + "', 'me', '" + id + "')");
            break;
        case history::download_from:
            store.exec("insert into downloads (id, sender, receiver) values ('d-" + id + "', '" + id + "', 'me')");
            break;
    }
}

// A peer this device's user has sent a chat or a file: known, marked so.
history known_kind(std::size_t i) { return i % 2 == 0 ? history::chat_to : history::upload_to; }

// A file from the sender, still to come or arrived.
void add_received_file(testing::temp_store& store, const std::string& sender, const std::string& id,
                       const std::string& status) {
    store.exec("insert into downloads (id, sender, receiver) values ('d-" + id + "', '" + sender + "', 'me')");
    store.exec("insert into files_to_receive (id, filename, status, sender, download_id) values ('" + id + "', '" + id +
               ".bin', '" + status + "', '" + sender + "', 'd-" + id + "')");
}

// Every device and all that names one gone, for the next way of giving rows.
void forget_every_device(testing::temp_store& store) {
    store.exec(
        "delete from devices; delete from chats; delete from downloads; delete from files_to_receive; "
        "delete from uploads; delete from files_to_send");
}

// The rows that make a way of giving rows give one: all the rows for "room for a row",
// else those with a history.
std::size_t rows_to_fill(const std::string& how) {
    return how == "room for a row" ? limits::stored_devices : limits::devices_with_history;
}

std::size_t rows_named(testing::temp_store& store, const std::string& table, const std::string& id) {
    return static_cast<std::size_t>(store.number("select count(*) from " + table + " where id = '" + id + "'"));
}

TEST_F(StoreTest, AFullDeviceTableMakesRoomFromTheOldestStrangersNeverFromAKnownPeer) {
    const struct {
        const char* id;
        bool key;
        history kind;
        int date;
    } given_in_order[] = {
        {"stranger-old", false, history::none, 5},      {"stranger-new", false, history::none, 50},
        {"proven-old", true, history::none, 1},         {"proven-new", true, history::none, 60},
        {"unkeyed-chat", false, history::chat_from, 0}, {"unkeyed-offer", false, history::download_from, 70},
        {"met-old", true, history::chat_from, 3},       {"met-new", true, history::download_from, 80},
    };
    for (const auto& row : given_in_order) add_device(store, row.id, row.key, row.kind, row.date);
    add_received_file(store, "met-old", "met-old-queued", "queued");
    add_received_file(store, "met-old", "met-old-arrived", "complete");
    const std::size_t full = limits::stored_devices;
    const auto strangers = [&] { return store.number("select count(*) from devices where known = 0"); };
    // Strangers met later fill the rest, and more known peers than that, older than all
    // of them, are kept beside.
    for (std::size_t i = 0; strangers() < static_cast<std::int64_t>(full); ++i)
        add_device(store, "later-" + std::to_string(i), true, history::chat_from, 500);
    for (std::size_t i = 0; i < full + 10; ++i)
        add_device(store, "friend-" + std::to_string(i), i % 3 != 0, known_kind(i), 2);
    set_peer_ip("stranger-old", "10.0.0.5");
    set_peer_ip("friend-0", "10.0.0.6");

    for (const auto& row : given_in_order) {
        SCOPED_TRACE(row.id);
        given_rows given;
        EXPECT_TRUE(db_make_room_for_device(given));
        EXPECT_EQ(strangers(), static_cast<std::int64_t>(full - 1));
        EXPECT_TRUE(db_get_device(row.id).is_null());
        EXPECT_EQ(given.devices, std::vector<std::string>{row.id});
        add_device(store, std::string("newer-for-") + row.id, true, history::chat_from, 1000);
        if (std::string(row.id) == "met-old") {
            ASSERT_EQ(given.files.size(), 1u) << "its files still to come went with it";
            EXPECT_EQ(given.files[0].file_id, "met-old-queued");
            EXPECT_EQ(rows_named(store, "files_to_receive", "met-old-queued"), 0u);
            EXPECT_EQ(rows_named(store, "downloads", "d-met-old-queued"), 0u);
            EXPECT_EQ(rows_named(store, "files_to_receive", "met-old-arrived"), 0u) << "what names it goes";
            EXPECT_EQ(store.number("select count(*) from chats where sender = 'met-old'"), 0);
        }
    }
    EXPECT_EQ(get_peer_ip("stranger-old"), "") << "the directory forgets a device that went";
    EXPECT_EQ(get_peer_ip("friend-0"), "10.0.0.6");

    EXPECT_EQ(store.number("select count(*) from devices where id like 'friend-%'"),
              static_cast<std::int64_t>(full + 10));

    // Known peers, however many, take no stranger's room: with a row short of the
    // limit, nothing goes.
    store.exec("delete from devices where id = 'newer-for-met-new'");
    const std::int64_t rows = store.number("select count(*) from devices");
    given_rows given;
    EXPECT_TRUE(db_make_room_for_device(given));
    EXPECT_TRUE(given.devices.empty());
    EXPECT_EQ(store.number("select count(*) from devices"), rows);
}

// Newcomers proven at once on several threads share the last free rows of strangers,
// pushing out each other or strangers met before, never a known peer: the strangers'
// rows never grow past their limit, and known peers, however many, leave them all.
TEST_F(StoreTest, DevicesAdmittedAtOnceNeverGrowTheTablePastItsLimit) {
    const std::size_t friends = limits::stored_devices * 2;
    for (std::size_t i = 0; i < friends; ++i) add_device(store, "friend-" + std::to_string(i), true, known_kind(i), 1);
    for (std::size_t i = 0; i + 3 < limits::stored_devices; ++i)
        add_device(store, "met-" + std::to_string(i), true, history::none, 1);
    const std::string key(64, 'b');
    for (int round = 0; round < 8; ++round) {
        std::latch start(16);
        std::vector<std::jthread> newcomers;
        for (int t = 0; t < 16; ++t)
            newcomers.emplace_back([&, round, t] {
                start.arrive_and_wait();
                given_rows given;
                EXPECT_EQ(db_admit_device("newcomer-" + std::to_string(round) + "-" + std::to_string(t), key, given),
                          key);
            });
    }
    EXPECT_EQ(store.number("select count(*) from devices where known = 0"),
              static_cast<std::int64_t>(limits::stored_devices));
    EXPECT_EQ(store.number("select count(*) from devices where id like 'friend-%'"),
              static_cast<std::int64_t>(friends));
    given_rows given;
    EXPECT_EQ(db_admit_device("friend-0", key, given), std::string("k")) << "a known id keeps its pinned key";
}

// A device proven a moment ago is the newest stranger, before its description is
// stored: the next newcomer takes the row of a stranger met before it.
TEST_F(StoreTest, ADeviceJustAdmittedIsNotTheNextNewcomersRoom) {
    for (std::size_t i = 0; i < limits::stored_devices; ++i)
        add_device(store, "met-" + std::to_string(i), true, history::none, 1000 + static_cast<int>(i));
    const std::string key(64, 'b');
    for (const char* id : {"first", "second", "third"}) {
        given_rows given;
        ASSERT_EQ(db_admit_device(id, key, given), key);
        ASSERT_EQ(given.devices.size(), 1u);
        EXPECT_EQ(given.devices[0].rfind("met-", 0), 0u) << id << " took the row of " << given.devices[0];
    }
    for (const char* id : {"first", "second", "third"}) EXPECT_FALSE(db_get_device(id).is_null()) << id;
    EXPECT_EQ(store.number("select count(*) from devices"), static_cast<std::int64_t>(limits::stored_devices));
}

// A peer's own description changes its row but never brings back one that went.
TEST_F(StoreTest, APeersDescriptionUpdatesItsRowAndMakesNone) {
    db_update_device("gone", "linux/box - maker", "Gone", "10.0.0.9");
    EXPECT_TRUE(db_get_device("gone").is_null());

    given_rows given;
    ASSERT_EQ(db_admit_device("met", std::string(64, 'c'), given), std::string(64, 'c'));
    db_update_device("met", "linux/box - maker", "Met", "10.0.0.8");
    const Json row = db_get_device("met");
    EXPECT_EQ(row["alias"].string_value(), "Met");
    EXPECT_EQ(row["sys_info"].string_value(), "linux/box - maker");
    EXPECT_EQ(store.text("select key_sha256 from devices where id = 'met'"), std::string(64, 'c'));
}

// A stranger that starts a history past the limit takes the place of the stranger with
// one met longest ago, which gives its row and its files still to come; a known peer's
// row never goes, and a newcomer always finds a place.
TEST_F(StoreTest, AStrangerStartingAHistoryTakesThePlaceOfTheStrangerMetLongestAgo) {
    const std::size_t cap = limits::devices_with_history;
    // Known peers (older than every stranger, more than the strangers' places, counted
    // apart) and strangers with a key and a history.
    for (std::size_t i = 0; i < cap * 2; ++i) add_device(store, "friend-" + std::to_string(i), true, known_kind(i), 1);
    for (std::size_t i = 0; i + 4 < cap; ++i)
        add_device(store, "other-" + std::to_string(i), true, history::chat_from, 50);
    add_device(store, "met-a", true, history::chat_from, 30);
    add_device(store, "met-b", true, history::download_from, 10);
    add_device(store, "met-c", true, history::chat_from, 20);
    add_device(store, "unkeyed", false, history::chat_from, 1);  // counts for nothing
    add_received_file(store, "met-b", "b-queued", "queued");
    add_received_file(store, "met-b", "b-stopped", "stopped");
    add_received_file(store, "met-b", "b-arrived", "complete_sent");
    set_peer_ip("met-b", "10.0.0.7");
    add_device(store, "newcomer", true, history::none, 100);
    EXPECT_TRUE(db_make_room_for_history("newcomer").devices.empty()) << "it fits beside the others";

    add_device(store, "last", true, history::chat_from, 90);
    const given_rows given = db_make_room_for_history("newcomer");
    EXPECT_EQ(given.devices, std::vector<std::string>{"met-b"});
    std::vector<std::string> files;
    for (const received_file_name& file : given.files) files.push_back(file.file_id);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"b-queued", "b-stopped"}));
    EXPECT_TRUE(db_get_device("met-b").is_null());
    EXPECT_EQ(rows_named(store, "files_to_receive", "b-queued") + rows_named(store, "files_to_receive", "b-stopped"),
              0u);
    EXPECT_EQ(rows_named(store, "files_to_receive", "b-arrived"), 0u) << "what names it goes";
    EXPECT_EQ(get_peer_ip("met-b"), "");

    // One that has a history already goes on with it; so does a known peer.
    EXPECT_TRUE(db_make_room_for_history("met-a").devices.empty());
    EXPECT_TRUE(db_make_room_for_history("friend-3").devices.empty());

    // Back after its row went: a newcomer with no history, which takes no place.
    add_device(store, "newcomer-2", true, history::chat_from, 110);
    given_rows back;
    ASSERT_EQ(db_admit_device("met-b", "k", back), std::string("k"));
    EXPECT_TRUE(back.devices.empty());
    EXPECT_FALSE(db_device_has_history("met-b"));

    // Only known peers left: a newcomer starts a history beside them, taking nothing.
    store.exec("delete from devices where known = 0");
    add_device(store, "stranger", true, history::none, 200);
    EXPECT_TRUE(db_make_room_for_history("stranger").devices.empty());
    EXPECT_EQ(store.number("select count(*) from devices where id like 'friend-%'"),
              static_cast<std::int64_t>(cap * 2));
}

// Everything that names the id of a stranger that gives its row goes with it, in the
// transaction that takes the row: chats both ways, offers and their files (arrived or
// not), uploads to it and their files, its stored address. A later claim of the id is
// a newcomer with an empty history. The others' rows stay as they were.
TEST_F(StoreTest, AStrangerThatGivesItsRowTakesEverythingThatNamesIt) {
    const auto traces = [&](const std::string& id) {
        return store.number("select (select count(*) from chats where sender = '" + id + "' or receiver = '" + id +
                            "') + (select count(*) from downloads where sender = '" + id +
                            "') + (select count(*) from files_to_receive where sender = '" + id +
                            "') + (select count(*) from uploads where receiver = '" + id +
                            "') + (select count(*) from files_to_send where receiver = '" + id + "')");
    };
    const auto leave_traces = [&](const std::string& id) {
        store.exec("insert into chats (id, sender, receiver) values ('from-" + id + "', '" + id + "', 'me'), ('to-" +
                   id + "', 'me', '" + id + "')");
        add_received_file(store, id, id + "-queued", "queued");
        add_received_file(store, id, id + "-arrived", "complete");
        store.exec("insert into uploads (id, sender, receiver) values ('u-" + id + "', 'me', '" + id + "')");
        store.exec("insert into files_to_send (id, upload_id, receiver) values ('s-" + id + "', 'u-" + id + "', '" +
                   id + "')");
        store.exec("update devices set last_ip = '10.0.0.3' where id = '" + id + "'");
    };
    const struct {
        const char* how;
        std::function<given_rows()> make_room;
    } ways[] = {
        {"room for a history", [] { return db_make_room_for_history("newcomer"); }},
        {"room for a row",
         [] {
             given_rows given;
             EXPECT_TRUE(db_make_room_for_device(given));
             return given;
         }},
        {"the purge",
         [] {
             given_rows given;
             given.files = db_purge_records_before(5);
             if (db_get_device("old-stranger").is_null()) given.devices.push_back("old-stranger");
             return given;
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        forget_every_device(store);
        const std::size_t fill = rows_to_fill(way.how);
        add_device(store, "old-stranger", true, history::chat_from, 1);
        leave_traces("old-stranger");
        add_device(store, "friend", true, history::chat_to, 0);
        leave_traces("friend");
        // The strangers fill their places; the known peer is beside them.
        for (std::size_t i = 1; i < fill; ++i)
            add_device(store, "met-" + std::to_string(i), true, history::chat_from, 10);
        set_peer_ip("old-stranger", "10.0.0.3");
        const std::int64_t friends_traces = traces("friend");

        const given_rows given = way.make_room();
        EXPECT_EQ(given.devices, std::vector<std::string>{"old-stranger"});
        EXPECT_EQ(traces("old-stranger"), 0);
        EXPECT_TRUE(db_get_device("old-stranger").is_null());
        EXPECT_EQ(get_peer_ip("old-stranger"), "");
        // The purge takes a known peer's old chats and transfers, never its row, mark or key.
        if (std::string(way.how) != "the purge") {
            EXPECT_EQ(traces("friend"), friends_traces) << "a known peer keeps all it has";
        }
        EXPECT_EQ(store.rows("select last_ip, key_sha256, known from devices where id = 'friend'"),
                  (rows_t{{"10.0.0.3", "k", "1"}}));

        // Claimed again: a newcomer with nothing of the one that went.
        given_rows back;
        ASSERT_EQ(db_admit_device("old-stranger", std::string(64, 'x'), back), std::string(64, 'x'));
        EXPECT_FALSE(db_device_has_history("old-stranger"));
        EXPECT_EQ(db_get_device_last_ip("old-stranger"), "");
    }
}

// A peer's chat or offer waits for its turn after its sender was proven: it is kept only
// while the sender's row holds the key its connection showed. A row given to a newcomer
// meanwhile took the history, so the chat goes with it ("busy": the sender comes again
// and is proven anew) and never waits for the next claimant of the id, uncounted in what
// strangers keep.
TEST_F(StoreTest, APeersChatIsKeptOnlyWhileItsSendersRowHoldsTheKeyItShowed) {
    const std::string me = get_userid();
    const std::string key(64, 'k');
    const std::string other(64, 'o');
    const struct {
        const char* meanwhile;
        std::function<void()> act;
        chat_refusal refusal;
    } cases[] = {
        {"nothing", [] {}, chat_refusal::none},
        {"the row given", [] { db_delete_device("sender"); }, chat_refusal::sender_gone},
        {"the row given and the id claimed by another key",
         [&] {
             db_delete_device("sender");
             ASSERT_EQ(db_pin_device_key("sender", other), other);
         },
         chat_refusal::sender_gone},
        {"the row given and the same device proven again",
         [&] {
             db_delete_device("sender");
             ASSERT_EQ(db_pin_device_key("sender", key), key);
         },
         chat_refusal::none},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const char* type : {"text", "download"}) {
            SCOPED_TRACE(std::string(c.meanwhile) + ", " + type);
            store.exec("delete from devices; delete from chats; delete from downloads; delete from files_to_receive");
            ASSERT_EQ(db_pin_device_key("sender", key), key);
            c.act();
            const std::string id = "c" + std::to_string(++n);
            chat_record chat{"", id,           "sender", me, type, std::string(type) == "text" ? "words" : id,
                             {}, std::nullopt, key};
            if (std::string(type) == "download")
                chat.files = {
                    Json::object{{"id", id + "-f"}, {"filename", "f.bin"}, {"fileurl", "x"}, {"filesize", "1"}}};
            const kept_chat kept = db_store_chat(chat);
            EXPECT_EQ(kept.refused, c.refusal);
            const bool stored = c.refusal == chat_refusal::none;
            EXPECT_EQ(store.number("select count(*) from chats where sender = 'sender'"), stored ? 1 : 0);
            EXPECT_EQ(store.number("select count(*) from files_to_receive"), stored && n % 2 == 0 ? 1 : 0);
            // Whatever is kept is counted on the row that holds it.
            EXPECT_EQ(store.number("select coalesce(sum(kept_bytes), 0) from devices") > 0, stored);
        }
    }
}

// What strangers keep has a ceiling: a stranger's chat or offer past it takes the rows of
// the strangers met longest ago, with all they left, in its own transaction; a known
// peer's count is never in it. A stranger that alone keeps more is refused with nothing
// kept. The purge counts again from what is stored.
TEST_F(StoreTest, WhatStrangersKeepHasACeiling) {
    const auto ceiling = static_cast<std::int64_t>(limits::strangers_kept_bytes);
    const std::string me = get_userid();
    add_device(store, "friend", true, history::chat_to, 0);
    add_device(store, "oldest", true, history::chat_from, 1);
    add_device(store, "older", true, history::chat_from, 2);
    add_device(store, "sender", true, history::none, 3);
    store.exec("update devices set kept_bytes = " + std::to_string(ceiling) + " where id = 'friend'");
    store.exec("update devices set kept_bytes = " + std::to_string(ceiling / 2) + " where id in ('oldest', 'older')");
    const auto incoming = [&](const std::string& id, const std::string& type) {
        chat_record chat{"", id,           "sender",    me, type, type == "text" ? std::string(1000, 'w') : id,
                         {}, std::nullopt, std::nullopt};
        if (type == "download")
            chat.files = {Json::object{{"id", id + "-f"}, {"filename", "f.bin"}, {"fileurl", "x"}, {"filesize", "1"}}};
        return db_store_chat(chat);
    };

    // At the ceiling: this text passes it, and the stranger met longest ago goes.
    kept_chat kept = incoming("c1", "text");
    EXPECT_EQ(kept.refused, chat_refusal::none);
    EXPECT_EQ(kept.given.devices, std::vector<std::string>{"oldest"});
    EXPECT_TRUE(db_get_device("oldest").is_null());
    EXPECT_EQ(store.number("select count(*) from chats where sender = 'oldest'"), 0);
    // A chat costs its text, twice its ids and its row; a file its row and twice its name
    // and address.
    const auto chat_cost = [&](const std::string& id, std::size_t text) {
        return static_cast<std::int64_t>(text + limits::kept_row_bytes + 2 * (id.size() + 6 + me.size()));
    };
    const auto file_cost = static_cast<std::int64_t>(limits::kept_offered_file_bytes + std::uint64_t{2} * (5 + 1));
    EXPECT_EQ(store.number("select kept_bytes from devices where id = 'sender'"), chat_cost("c1", 1000));
    EXPECT_LE(store.number("select sum(kept_bytes) from devices where not known"), ceiling);

    // An offer counts its files.
    store.exec("update devices set kept_bytes = " + std::to_string(ceiling / 2 + 1) + " where id = 'older'");
    store.exec("update devices set kept_bytes = " + std::to_string(ceiling / 2 - 1) + " where id = 'sender'");
    kept = incoming("d1", "download");
    EXPECT_EQ(kept.given.devices, std::vector<std::string>{"older"});
    EXPECT_EQ(store.number("select count(*) from devices where known"), 1) << "the known peer stays";

    // Alone past it: nothing kept, nobody else goes.
    add_device(store, "newest", true, history::chat_from, 9);
    store.exec("update devices set kept_bytes = " + std::to_string(ceiling) + " where id = 'sender'");
    kept = incoming("c2", "text");
    EXPECT_EQ(kept.refused, chat_refusal::strangers_full);
    EXPECT_TRUE(kept.given.devices.empty());
    EXPECT_EQ(store.number("select count(*) from chats where id = 'c2'"), 0);
    EXPECT_FALSE(db_get_device("newest").is_null());

    // The purge counts from what is stored: the sender's text, offer and row costs.
    (void)db_purge_records_before(0);
    EXPECT_EQ(store.number("select kept_bytes from devices where id = 'sender'"),
              chat_cost("c1", 1000) + chat_cost("d1", 2) + file_cost);
}

// This device is never a peer of its own: no write stores a row under its id, whatever
// the way.
TEST_F(StoreTest, NoWriteStoresARowUnderThisDevicesOwnId) {
    const std::string me = get_userid();
    const struct {
        const char* how;
        std::function<void()> write;
    } ways[] = {
        {"described", [&] { EXPECT_FALSE(db_upsert_device(me, "S", "Me", "10.0.0.9")); }},
        {"described by a peer", [&] { db_update_device(me, "S", "Me", "10.0.0.9"); }},
        {"its key pinned", [&] { EXPECT_EQ(db_pin_device_key(me, std::string(64, 'k')), ""); }},
        {"admitted",
         [&] {
             given_rows given;
             EXPECT_EQ(db_admit_device(me, std::string(64, 'k'), given), std::nullopt);
             EXPECT_TRUE(given.devices.empty());
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        way.write();
        EXPECT_EQ(store.number("select count(*) from devices"), 0);
    }
    EXPECT_TRUE(is_own_device_id(me));
    EXPECT_FALSE(is_own_device_id("friend"));
}

// A row under this device's own id, as an older core stored it: each way of giving a
// stranger's row takes that row alone, never the chats that name this device; a
// stranger given beside it takes only its side of the conversation.
TEST_F(StoreTest, ARowUnderTheOwnIdGoesAloneAndAStrangerTakesOnlyItsSide) {
    const std::string me = get_userid();
    const auto ceiling = static_cast<std::int64_t>(limits::strangers_kept_bytes);
    const struct {
        const char* how;
        std::function<void()> give;
    } ways[] = {
        {"room for a history", [] { (void)db_make_room_for_history("newcomer"); }},
        {"room for a row",
         [] {
             given_rows given;
             EXPECT_TRUE(db_make_room_for_device(given));
         }},
        {"the strangers' ceiling",
         [] {
             given_rows given;
             store_session session;
             db_transaction transaction(session.db());
             EXPECT_TRUE(keep_strangers_under_ceiling(session.db(), "newcomer", given));
             transaction.commit();
         }},
        {"the purge", [] { (void)db_purge_records_before(5); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        forget_every_device(store);
        const std::size_t fill = rows_to_fill(way.how);
        // Met longest ago, with a key, past the strangers' ceiling alone.
        add_device(store, me, true, history::none, 1);
        add_device(store, "stranger", true, history::chat_from, 2);
        store.exec("update devices set kept_bytes = " + std::to_string(ceiling + 1) + " where id = '" + me + "'");
        add_device(store, "friend", true, history::none, 0);
        store.exec("update devices set known = 1 where id = 'friend'");
        store.exec("insert into chats (id, sender, receiver, type, date_created) values ('to-friend', '" + me +
                   "', 'friend', 'text', 9), ('from-friend', 'friend', '" + me + "', 'text', 9), ('to-stranger', '" +
                   me + "', 'stranger', 'text', 9), ('test', 'fake_device', '" + me + "', 'text', 9)");
        store.exec("insert into uploads (id, sender, receiver, date_created) values ('u', '" + me + "', 'friend', 9)");
        store.exec("insert into files_to_send (id, upload_id, receiver, date_created) values ('f', 'u', 'friend', 9)");
        for (std::size_t i = 2; i < fill; ++i)
            add_device(store, "met-" + std::to_string(i), true, history::chat_from, 10);
        const rows_t users = store.rows("select id from chats where id in ('to-friend', 'from-friend', 'test')");

        way.give();
        EXPECT_EQ(store.number("select count(*) from devices where id = '" + me + "'"), 0);
        EXPECT_EQ(store.rows("select id from chats where id in ('to-friend', 'from-friend', 'test')"), users);
        EXPECT_EQ(store.number("select count(*) from uploads") + store.number("select count(*) from files_to_send"), 2);
        if (db_get_device("stranger").is_null()) {
            EXPECT_EQ(store.number("select count(*) from chats where 'stranger' in (sender, receiver)"), 0);
        }
    }
}

}  // namespace
}  // namespace vandrel
