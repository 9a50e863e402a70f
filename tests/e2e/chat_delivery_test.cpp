// Chats typed on one device reach the other over the real network, also when the other
// was down while they were typed, and when it stayed away longer than the store keeps
// old rows; what waited too long is told failed.
#include <gtest/gtest.h>

#include <signal.h>

#include <set>

#include <SQLiteCpp/Database.h>

#include "core_lib/foundation/clock_random.h"
#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"
#include "tests/support/output_lines.h"
#include "tests/support/seeded_peer.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

class ChatDelivery : public NetworkFixture<2> {};

TEST_F(ChatDelivery, ATypedChatReachesThePeerAndChatsTypedWhileItWasDownFollowInOrderOnce) {
    const auto& a = net_->device(0);
    const auto& b = net_->device(1);
    auto mesk_a = start_mesk_session(*net_, a);
    auto mesk_b = start_mesk_session(*net_, b);
    ASSERT_TRUE(mesk_a && mesk_b);
    const std::string a_id = mesk_a->id();
    const std::string b_id = mesk_b->id();
    ASSERT_TRUE(mesk_a->lists({{b_id, b.address}}, clock_type::now() + 10s)) << "A never met B";

    EXPECT_EQ(type_chat(*mesk_a, b_id, "first-chat", "hi")["status"].string_value(), "success");
    const Json arrived = mesk_b->event("new_chat", 5s, chat_id_is("first-chat"));
    ASSERT_FALSE(arrived.is_null()) << "B got no new_chat";
    EXPECT_EQ(arrived["info"]["data"].string_value(), "hi");
    EXPECT_EQ(arrived["info"]["sender"].string_value(), a_id);
    EXPECT_FALSE(
        mesk_a->event("mark_chat_as_sent", 5s, [](const Json& e) { return e["id"].string_value() == "first-chat"; })
            .is_null())
        << "A was not told the chat went out";

    // B goes away without a word; A keeps typing.
    mesk_b->process().send_signal(SIGKILL);
    ASSERT_TRUE(mesk_b->process().wait_exit(10s));
    mesk_b.reset();
    std::vector<std::string> typed;
    for (int i = 1; i <= 15; ++i) {
        typed.push_back("while-down-" + std::to_string(i));
        EXPECT_EQ(type_chat(*mesk_a, b_id, typed.back(), "message " + std::to_string(i))["status"].string_value(),
                  "success");
    }

    // B comes back with its data: its id and key are the ones A knows.
    mesk_b = start_mesk_session(*net_, b);
    ASSERT_TRUE(mesk_b);
    ASSERT_EQ(mesk_b->id(), b_id);
    std::vector<std::string> received;
    const auto deadline = clock_type::now() + 30s;
    while (received.size() < typed.size() && clock_type::now() < deadline) {
        const Json e = mesk_b->event(
            "new_chat", std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()));
        if (e.is_null()) break;
        received.push_back(e["info"]["id"].string_value());
    }
    EXPECT_EQ(received, typed) << "not all of them, or not in the order typed";
    for (const std::string& id : typed) {
        EXPECT_FALSE(
            mesk_a->event("mark_chat_as_sent", 10s, [&](const Json& e) { return e["id"].string_value() == id; })
                .is_null())
            << id << " not marked sent on A";
    }
    // Nothing comes a second time, on either side.
    for (const Json& again : mesk_b->events_within("new_chat", 3s))
        ADD_FAILURE() << "B got a chat again: " << again.dump();
    for (const Json& again : mesk_a->events_within("mark_chat_as_sent", 1s))
        ADD_FAILURE() << "A marked a chat sent twice: " << again.dump();
    EXPECT_TRUE(mesk_a->quit());
    EXPECT_TRUE(mesk_b->quit());
}

// A peer's text that holds characters some readers end a line at, or a terminal takes
// as a command, reaches the other interface as one line and reads back as it was typed.
TEST_F(ChatDelivery, APeersTextOfAnyCharacterArrivesOnOneLineAndReadsBackTheSame) {
    const auto& a = net_->device(0);
    const auto& b = net_->device(1);
    auto mesk_a = start_mesk_session(*net_, a);
    auto mesk_b = start_mesk_session(*net_, b);
    ASSERT_TRUE(mesk_a && mesk_b);
    const std::string b_id = mesk_b->id();
    ASSERT_TRUE(mesk_a->lists({{b_id, b.address}}, clock_type::now() + 10s)) << "A never met B";

    const std::string text =
        "one\u2028two\u0085three\x7f"
        "four\u2029\u009b"
        "31m\x1b[0m";
    ASSERT_EQ(type_chat(*mesk_a, b_id, "odd-text", text)["status"].string_value(), "success");
    const auto chat_line = [](const std::string& line) {
        if (line.rfind("event ", 0) != 0) return false;
        const Json e = parse_json(line.substr(6));
        return e["action"].string_value() == "new_chat" && e["info"]["id"].string_value() == "odd-text";
    };
    for (MeskSession* side : {mesk_a.get(), mesk_b.get()}) {
        const auto line = side->take_line(chat_line, 10s);
        ASSERT_TRUE(line) << "no new_chat of the text";
        EXPECT_TRUE(is_one_utf8_line(*line)) << *line;
        EXPECT_EQ(parse_json(line->substr(6))["info"]["data"].string_value(), text) << *line;
    }
    const Json stored = mesk_b->request("/chat_info", Json(Json::object{{"id", "odd-text"}}).dump());
    EXPECT_EQ(stored["data"].string_value(), text);
    EXPECT_TRUE(mesk_a->quit());
    EXPECT_TRUE(mesk_b->quit());
}

// B stays away while A's user writes to it and sends it a file, and A is stopped for
// days: the start-up purge keeps what B has not taken, which reaches B when it comes
// back, and gives up only what waited past its bound, telling A's user.
TEST_F(ChatDelivery, WhatThePeerHasNotTakenOutlastsThePurgeAndWhatWaitedTooLongIsToldFailed) {
    const auto& a = net_->device(0);
    const auto& b = net_->device(1);
    auto met = start_and_meet(*net_, 2);
    ASSERT_EQ(met.size(), 2u) << "they did not meet";
    std::unique_ptr<MeskSession> mesk_a = std::move(met[0]);
    std::unique_ptr<MeskSession> mesk_b = std::move(met[1]);
    const std::string b_id = mesk_b->id();
    EXPECT_EQ(type_chat(*mesk_a, b_id, "hello", "hi")["status"].string_value(), "success");
    ASSERT_FALSE(mesk_b->event("new_chat", 20s, chat_id_is("hello")).is_null());

    ASSERT_TRUE(mesk_b->quit());
    mesk_b.reset();
    EXPECT_EQ(type_chat(*mesk_a, b_id, "away-days", "see you")["status"].string_value(), "success");
    EXPECT_EQ(type_chat(*mesk_a, b_id, "away-a-month", "still there?")["status"].string_value(), "success");
    const std::string path = pictures_folder(a) + "holiday.bin";
    const std::string sha = write_random_file(path, 300000, 7);
    const auto offered = offer_files(*mesk_a, b_id, {path});
    ASSERT_TRUE(offered);
    ASSERT_TRUE(mesk_a->quit());
    {
        // A stays stopped three days; one chat was typed a month before.
        const auto db = open_app_db(a.data_folder());
        const auto days_ago = [](int days) {
            return std::to_string(vandrel::now_ms() - std::int64_t{days} * 24 * 3600 * 1000);
        };
        for (const char* table : {"chats", "uploads", "files_to_send"})
            db->exec(std::string("update ") + table + " set date_created = " + days_ago(3) +
                     ", date_updated = " + days_ago(3));
        db->exec("update chats set date_created = " + days_ago(31) + " where id = 'away-a-month'");
        db->exec("update devices set date_updated = " + days_ago(3));
    }

    mesk_a = start_mesk_session(*net_, a);
    ASSERT_TRUE(mesk_a);
    const Json failed = mesk_a->event("chat_failed", 10s);
    EXPECT_EQ(failed.dump(), Json(Json::object{{"action", "chat_failed"},
                                               {"chat_id", "away-a-month"},
                                               {"device_id", b_id},
                                               {"error_code", "expired"}})
                                 .dump());
    mesk_b = start_mesk_session(*net_, b);
    ASSERT_TRUE(mesk_b);
    EXPECT_FALSE(mesk_b->event("new_chat", 30s, chat_id_is("away-days")).is_null()) << "the chat did not reach B";
    EXPECT_FALSE(
        mesk_a->event("mark_chat_as_sent", 10s, [](const Json& e) { return e["id"].string_value() == "away-days"; })
            .is_null());
    const std::string file_id = offered->file_ids.at("holiday.bin");
    EXPECT_FALSE(mesk_b->event("download_completed", 30s, file_is(file_id)).is_null()) << "the file did not reach B";
    EXPECT_EQ(file_sha256(downloads_folder(b) + "holiday.bin"), sha);
    for (const Json& chat : mesk_b->events_within("new_chat", 2s))
        EXPECT_NE(chat["info"]["id"].string_value(), "away-a-month") << "a chat given up went out";
    const Json listed = mesk_a->request("/get_chats_for_peer", Json(Json::object{{"peer", b_id}}).dump());
    std::set<std::string> failed_ids;
    for (const Json& chat : listed["chats"].array_items()) {
        if (chat["status"].string_value() == "failed") failed_ids.insert(chat["id"].string_value());
    }
    EXPECT_EQ(failed_ids, std::set<std::string>{"away-a-month"}) << "the user no longer sees how it ended";
    EXPECT_TRUE(mesk_a->quit());
    EXPECT_TRUE(mesk_b->quit());
}

// A's interface asks to store a device under A's own id (refused, and passed over in a
// ping), A's user writes to B, who is away, and A is stopped for days. No stranger counts
// the user's texts, the start-up purge keeps them, A lists no device of its own, and B
// gets the chat when it comes back.
TEST_F(ChatDelivery, NoRowOfItsOwnTakesTheUsersChatToAPeerAway) {
    const auto& a = net_->device(0);
    const auto& b = net_->device(1);
    auto met = start_and_meet(*net_, 2);
    ASSERT_EQ(met.size(), 2u) << "they did not meet";
    std::unique_ptr<MeskSession> mesk_a = std::move(met[0]);
    std::unique_ptr<MeskSession> mesk_b = std::move(met[1]);
    const std::string a_id = mesk_a->id();
    const std::string b_id = mesk_b->id();
    const Json me = Json::object{{"id", a_id}, {"device_id", a_id}, {"alias", "Me"}, {"sys_info", "linux/me"}};
    EXPECT_EQ(mesk_a->request("/create_device", me.dump())["error_code"].string_value(), "forbidden");
    EXPECT_EQ(mesk_a->request("/ping", me.dump())["status"].string_value(), "success");

    ASSERT_TRUE(mesk_b->quit());
    mesk_b.reset();
    EXPECT_EQ(type_chat(*mesk_a, b_id, "to-away", "are you there?")["status"].string_value(), "success");
    // The user's long texts, to a device described and never met, count for no stranger
    // while A runs.
    const Json elsewhere = Json::object{{"id", "elsewhere"}, {"alias", "Tablet"}, {"sys_info", "linux/tablet"}};
    EXPECT_EQ(mesk_a->request("/create_device", elsewhere.dump())["status"].string_value(), "success");
    const int long_texts = 20;
    for (int i = 0; i < long_texts; ++i) {
        const Json sent =
            type_chat(*mesk_a, "elsewhere", "long-" + std::to_string(i), std::string(std::size_t{64} * 1024, 'w'));
        EXPECT_EQ(sent["status"].string_value(), "success") << sent.dump();
    }
    {
        const auto db = open_app_db(a.data_folder());
        EXPECT_EQ(db->execAndGet("select coalesce(sum(kept_bytes), 0) from devices where known = 0").getInt64(), 0);
    }
    ASSERT_TRUE(mesk_a->quit());
    {
        // Three days stopped: every date moves back, in its order.
        const auto db = open_app_db(a.data_folder());
        const std::string days = std::to_string(std::int64_t{3} * 24 * 3600 * 1000);
        db->exec("update chats set date_created = date_created - " + days + ", date_updated = date_updated - " + days);
        db->exec("update devices set date_updated = date_updated - " + days);
    }

    mesk_a = start_mesk_session(*net_, a);
    ASSERT_TRUE(mesk_a);
    std::set<std::string> chat_ids;
    const Json listed = mesk_a->request("/get_chats_for_peer", Json(Json::object{{"peer", b_id}}).dump());
    for (const Json& chat : listed["chats"].array_items()) chat_ids.insert(chat["id"].string_value());
    EXPECT_EQ(chat_ids, std::set<std::string>{"to-away"}) << "the user's chat to B went at the start";
    {
        const auto db = open_app_db(a.data_folder());
        EXPECT_EQ(db->execAndGet("select count(*) from chats where sender = '" + a_id + "'").getInt64(),
                  long_texts + 1);
    }
    const Json devices = mesk_a->request("/get_recently_changed_devices", R"({"last_pull_devices": "0"})");
    ASSERT_EQ(devices["status"].string_value(), "success") << devices.dump();
    std::set<std::string> device_ids;
    for (const Json& device : devices["devices"].array_items()) device_ids.insert(device["id"].string_value());
    EXPECT_EQ(device_ids, (std::set<std::string>{b_id, "elsewhere"})) << "A lists a device of its own";

    mesk_b = start_mesk_session(*net_, b);
    ASSERT_TRUE(mesk_b);
    EXPECT_FALSE(mesk_b->event("new_chat", 30s, chat_id_is("to-away")).is_null()) << "the chat did not reach B";
    EXPECT_TRUE(mesk_b->quit());
    EXPECT_TRUE(mesk_a->quit());
}

}  // namespace
