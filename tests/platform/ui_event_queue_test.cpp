#include "core_lib/platform/ui_event_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core_lib/foundation/json.h"

using vandrel::Json;
using vandrel::ui_event_queue;

namespace {

std::string event(Json::object fields) { return Json(std::move(fields)).dump(); }

std::string progress(const std::string& file, const std::string& chat, int bytes) {
    return event({{"action", "update_bytes_transferred"},
                  {"file_id", file},
                  {"chat_id", chat},
                  {"bytes_transferred", std::to_string(bytes)},
                  {"total_bytes", "100"}});
}

std::string completed(const std::string& file, const std::string& chat) {
    return event({{"action", "download_completed"}, {"file_id", file}, {"chat_id", chat}});
}

std::string new_chat(const std::string& id, const std::string& sender, const std::string& text) {
    return event({{"action", "new_chat"},
                  {"info", Json::object{{"id", id},
                                        {"sender", sender},
                                        {"receiver", "me"},
                                        {"type", "text"},
                                        {"data", text},
                                        {"date_created", "1"}}}});
}

std::vector<std::string> take_all(ui_event_queue& queue) {
    std::vector<std::string> all;
    bool more = true;
    while (more) {
        for (std::string& text : queue.take(7, more)) all.push_back(std::move(text));
    }
    return all;
}

std::vector<Json> parsed(const std::vector<std::string>& texts) {
    std::vector<Json> events;
    for (const std::string& text : texts) {
        std::string err;
        events.push_back(Json::parse(text, err));
    }
    return events;
}

TEST(UiEventPlan, EachKindOfEventWaitsByItsOwnRule) {
    constexpr std::size_t bound = 1600;
    struct row {
        std::string text;
        std::vector<std::string> keys;  // of its forms, in order
        std::vector<std::size_t> fill_limits;
        std::string closes;
    };
    const std::string progress_key = "progress\nF\nC";
    const row rows[] = {
        {"core_started", {""}, {1500}, ""},
        {"{\"no\": \"action\"}", {""}, {1500}, ""},
        {progress("F", "C", 1), {progress_key}, {1200}, ""},
        {completed("F", "C"), {""}, {1500}, progress_key},
        {event({{"action", "download_error"}, {"file_id", "F"}, {"chat_id", "C"}}), {""}, {1500}, progress_key},
        {event({{"action", "peers_updated"}}), {"peers_updated"}, {1600}, ""},
        {event({{"action", "shared_files_updated"}}), {"shared_files_updated"}, {1600}, ""},
        {event({{"action", "device_updated"}}), {"device_updated"}, {1600}, ""},
        {event({{"action", "device_updated"}, {"extra", "x"}}), {"device_updated", "device_updated"}, {1500, 1600}, ""},
        {event({{"action", "pending_files_updated"}, {"files", Json::array{"a"}}}),
         {"pending_files_updated", "pending_files_updated"},
         {1200, 1600},
         ""},
        {event({{"action", "feedback_for_peer"}, {"peer_id", "P"}}), {""}, {1200}, ""},
        {event({{"action", "mirror_notification"}}), {""}, {1200}, ""},
        {event({{"action", "peer_key_changed"}, {"peer_id", "P"}, {"fingerprint", "K"}}),
         {"peer_key_changed\nP", "peer_key_changed\nP"},
         {1500, 1600},
         ""},
        {event({{"action", "mark_chat_as_sent"}, {"id", "c"}}), {""}, {1500}, ""},
        {new_chat("c1", "S", "hi"), {"", "", "new_chats\nS\nme", "new_chats"}, {400, 800, 1500, 1600}, ""},
    };
    for (const row& r : rows) {
        const vandrel::ui_event_plan plan = vandrel::plan_ui_event(r.text, bound);
        std::vector<std::string> keys;
        std::vector<std::size_t> fills;
        for (const auto& form : plan.forms) {
            keys.push_back(form.key);
            fills.push_back(form.fill_limit);
        }
        EXPECT_EQ(keys, r.keys) << r.text;
        EXPECT_EQ(fills, r.fill_limits) << r.text;
        EXPECT_EQ(plan.closes, r.closes) << r.text;
        ASSERT_FALSE(plan.forms.empty());
        EXPECT_EQ(plan.forms.front().text, r.text) << "the first form is the event itself";
    }
}

TEST(UiEventPlan, AChatShrinksToTheKeysThatNameIt) {
    const vandrel::ui_event_plan plan = vandrel::plan_ui_event(new_chat("c1", "S", std::string(1000, 'x')), 1 << 20);
    ASSERT_EQ(plan.forms.size(), 4u);
    EXPECT_EQ(plan.forms[1].text,
              R"({"action": "new_chat", "info": {"id": "c1", "receiver": "me", "sender": "S", "type": "text"}})");
    EXPECT_EQ(plan.forms[2].text, R"({"action": "new_chats", "receiver": "me", "sender": "S"})");
    EXPECT_EQ(plan.forms[3].text, R"({"action": "new_chats"})");
}

TEST(UiEventQueue, AFilesProgressWaitsAtItsLatestInItsPlaceUntilItsCompletion) {
    ui_event_queue queue;
    EXPECT_TRUE(queue.push(progress("F", "C", 1))) << "the first event asks for a take";
    EXPECT_FALSE(queue.push(progress("G", "C", 1))) << "a take is due already";
    EXPECT_FALSE(queue.push(progress("F", "C", 2)));
    EXPECT_FALSE(queue.push(progress("F", "C", 3)));
    EXPECT_FALSE(queue.push(completed("F", "C")));
    // After its completion, a progress of the same file comes after it.
    EXPECT_FALSE(queue.push(progress("F", "C", 4)));
    EXPECT_FALSE(queue.push(progress("F", "C", 5)));
    EXPECT_FALSE(queue.push(progress("G", "C", 2)));
    EXPECT_FALSE(queue.push(progress("F", "other chat", 1)));

    EXPECT_EQ(take_all(queue),
              (std::vector<std::string>{progress("F", "C", 3), progress("G", "C", 2), completed("F", "C"),
                                        progress("F", "C", 5), progress("F", "other chat", 1)}));
    EXPECT_EQ(queue.bytes(), 0u);
    EXPECT_TRUE(queue.push(progress("F", "C", 6))) << "an emptied queue asks for a take again";
    bool more = true;
    EXPECT_EQ(queue.take(10, more), std::vector<std::string>{progress("F", "C", 6)});
    EXPECT_FALSE(more);
}

TEST(UiEventQueue, AProgressTakenAfterItsFileWasClosedLeavesTheLaterCopyCoalescing) {
    ui_event_queue queue;
    queue.push(progress("F", "C", 1));
    queue.push(completed("F", "C"));
    queue.push(progress("F", "C", 2));
    bool more = false;
    EXPECT_EQ(queue.take(1, more), std::vector<std::string>{progress("F", "C", 1)});
    queue.push(progress("F", "C", 3));
    EXPECT_EQ(take_all(queue), (std::vector<std::string>{completed("F", "C"), progress("F", "C", 3)}));
}

TEST(UiEventQueue, NoticesWaitOnceWithTheirLatestWord) {
    ui_event_queue queue;
    queue.push("core_started");
    for (int i = 0; i < 1000; ++i) {
        queue.push(event({{"action", "peers_updated"}}));
        queue.push(event({{"action", "pending_files_updated"}, {"files", Json::array{std::to_string(i)}}}));
        queue.push(event({{"action", "mark_chat_as_sent"}, {"id", std::to_string(i)}}));
    }
    const std::vector<std::string> all = take_all(queue);
    ASSERT_EQ(all.size(), 1003u);
    EXPECT_EQ(all[0], "core_started");
    EXPECT_EQ(all[1], event({{"action", "peers_updated"}}));
    EXPECT_EQ(all[2], event({{"action", "pending_files_updated"}, {"files", Json::array{"999"}}}));
    EXPECT_EQ(all[3], event({{"action", "mark_chat_as_sent"}, {"id", "0"}}));
    EXPECT_EQ(all.back(), event({{"action", "mark_chat_as_sent"}, {"id", "999"}}));
}

// Which chat ids the interface can find from what it was told: those told by name, and
// every chat of a pair (or of all) told by a notice.
struct told {
    std::set<std::string> ids;
    std::set<std::pair<std::string, std::string>> pairs;
    bool all = false;
    bool covers(const std::string& id, const std::string& sender) const {
        return all || ids.count(id) != 0 || pairs.count({sender, "me"}) != 0;
    }
};

told read_told(const std::vector<Json>& events) {
    told t;
    for (const Json& e : events) {
        if (e["action"] == "new_chat") t.ids.insert(e["info"]["id"].string_value());
        if (e["action"] == "new_chats" && e["sender"].is_string())
            t.pairs.insert({e["sender"].string_value(), e["receiver"].string_value()});
        if (e["action"] == "new_chats" && !e["sender"].is_string()) t.all = true;
    }
    return t;
}

TEST(UiEventQueue, AFloodOfChatsStaysWithinTheBoundAndLosesNoChat) {
    constexpr std::size_t bound = std::size_t{256} * 1024;
    ui_event_queue queue(bound);
    std::map<std::string, std::string> sent;  // id -> sender
    std::size_t most = 0;
    const std::string text(std::size_t{30} * 1024, 'x');
    for (int i = 0; i < 1500; ++i) {
        const std::string id = "chat-" + std::to_string(i);
        // Mostly one flooding peer, a few others beside it.
        const std::string sender = i % 10 == 0 ? "other-" + std::to_string(i % 70) : "flooder";
        sent[id] = sender;
        queue.push(new_chat(id, sender, text));
        most = std::max(most, queue.bytes());
        if (i == 750) queue.push(progress("F", "C", 1));
    }
    EXPECT_LE(most, bound);
    EXPECT_EQ(queue.dropped(), 0u);
    const std::vector<Json> events = parsed(take_all(queue));
    const told t = read_told(events);
    EXPECT_FALSE(t.all) << "a few pairs fit the room of their notices";
    for (const auto& [id, sender] : sent) EXPECT_TRUE(t.covers(id, sender)) << id << " was lost";
    // The first chats waited whole, later ones by name, the rest by their pair's notice.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["info"]["data"].string_value(), text);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const Json& e) { return e["action"] == "new_chat" && e["info"]["data"].is_null(); }));
    EXPECT_TRUE(t.pairs.count({"flooder", "me"}));
}

TEST(UiEventQueue, ChatsOfEverySenderEndInOneNoticeWhenThePairsFillTheirRoom) {
    constexpr std::size_t bound = std::size_t{64} * 1024;
    ui_event_queue queue(bound);
    std::map<std::string, std::string> sent;
    std::size_t most = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string sender = "sender-" + std::to_string(i);
        sent[id] = sender;
        queue.push(new_chat(id, sender, "hello"));
        most = std::max(most, queue.bytes());
    }
    // Other events beside them are dropped, never chats.
    for (int i = 0; i < 100; ++i) queue.push(event({{"action", "feedback_for_peer"}, {"peer_id", "P"}}));
    EXPECT_LE(most, bound);
    EXPECT_GT(queue.dropped(), 0u);
    const std::vector<Json> events = parsed(take_all(queue));
    const told t = read_told(events);
    EXPECT_TRUE(t.all);
    for (const auto& [id, sender] : sent) EXPECT_TRUE(t.covers(id, sender)) << id << " was lost";
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const Json& e) { return e["action"] == "new_chats" && !e["sender"].is_string(); }),
              1);
}

// Past fifteen sixteenths of the bound (a flood of chats from many senders), a notice
// still waits as its latest copy: a later copy takes the place of the one waiting, and
// a first copy finds room, at worst as its bare word.
TEST(UiEventQueue, ANoticesLatestCopyWaitsHoweverFullTheQueueIs) {
    constexpr std::size_t bound = std::size_t{64} * 1024;
    ui_event_queue queue(bound);
    queue.push(event({{"action", "peers_updated"}}));
    queue.push(event({{"action", "device_updated"}}));
    // The key a user's erase would trust is the one told last.
    const auto key_change = [](int round) {
        return event({{"action", "peer_key_changed"},
                      {"address", "10.0.0.7"},
                      {"fingerprint", "key-" + std::to_string(round)},
                      {"peer_id", "P"}});
    };
    queue.push(key_change(0));
    std::size_t most = 0;
    for (int i = 0; i < 5000 && queue.bytes() <= bound - bound / 16; ++i) {
        queue.push(new_chat("c" + std::to_string(i), "sender-" + std::to_string(i), "hello"));
        most = std::max(most, queue.bytes());
    }
    ASSERT_GT(queue.bytes(), bound - bound / 16) << "the flood never filled the queue that far";

    Json::array list;
    for (int i = 0; i < 50; ++i) list.push_back("file-" + std::to_string(i));
    const std::string notices[] = {event({{"action", "peers_updated"}}), event({{"action", "device_updated"}}),
                                   event({{"action", "shared_files_updated"}}),
                                   event({{"action", "pending_files_updated"}, {"files", list}})};
    for (int round = 0; round < 3; ++round) {
        for (const std::string& notice : notices) {
            queue.push(notice);
            most = std::max(most, queue.bytes());
        }
        queue.push(key_change(1 + round));
        most = std::max(most, queue.bytes());
    }
    EXPECT_LE(most, bound);
    std::map<std::string, std::vector<std::string>> told;
    for (const std::string& text : take_all(queue)) {
        std::string err;
        const std::string action = Json::parse(text, err)["action"].string_value();
        if (action != "new_chat" && action != "new_chats") told[action].push_back(text);
    }
    EXPECT_EQ(told, (std::map<std::string, std::vector<std::string>>{
                        {"peers_updated", {event({{"action", "peers_updated"}})}},
                        {"device_updated", {event({{"action", "device_updated"}})}},
                        {"shared_files_updated", {event({{"action", "shared_files_updated"}})}},
                        {"pending_files_updated", {event({{"action", "pending_files_updated"}})}},
                        {"peer_key_changed", {key_change(3)}}}));
}

TEST(UiEventQueue, ANoticeThatOutgrowsItsRoomWaitsAsItsShortWord) {
    constexpr std::size_t bound = std::size_t{16} * 1024;
    ui_event_queue queue(bound);
    queue.push(event({{"action", "pending_files_updated"}, {"files", Json::array{"a"}}}));
    queue.push(event({{"action", "mark_chat_as_sent"}, {"id", "after"}}));
    Json::array many;
    for (int i = 0; i < 2000; ++i) many.push_back("file-" + std::to_string(i));
    queue.push(event({{"action", "pending_files_updated"}, {"files", many}}));
    EXPECT_LE(queue.bytes(), bound);
    EXPECT_EQ(take_all(queue), (std::vector<std::string>{event({{"action", "pending_files_updated"}}),
                                                         event({{"action", "mark_chat_as_sent"}, {"id", "after"}})}));
}

}  // namespace
