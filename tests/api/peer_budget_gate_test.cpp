// A peer's chats, notifications and offers past its budgets, a known peer's and a
// stranger's: told "busy", nothing kept, shown or noted, while another peer with its own
// key and address is served as before; offers in flight, and strangers' files still to
// come, bounded.
#include "core_lib/api/peer_budget_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core_lib/api/chat_pipeline.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/downloads.h"
#include "tests/api/api_fixture.h"

namespace vandrel::api_test {
namespace {

const std::string other_address = "127.0.0.8";
const std::string other_key(64, 'b');
const api_origin other{other_address, other_key};

class PeerBudgetGate : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        prove("peer-a");
        set_peer_ip("peer-b", other_address);
        db_pin_device_key("peer-b", other_key);
    }

    Json text(const std::string& id, const std::string& sender, const std::string& words = "hi") const {
        return Json::object{{"id", id}, {"sender", sender}, {"receiver", own_id}, {"type", "text"}, {"data", words}};
    }
    Json offer(const std::string& id, const std::string& sender) const {
        const Json file = Json::object{{"id", "file-" + id},
                                       {"filename", id + ".bin"},
                                       {"filesize", "10"},
                                       {"fileurl", "x"},
                                       {"isDirectory", "0"}};
        return Json::object{{"id", id},
                            {"sender", sender},
                            {"receiver", own_id},
                            {"type", "download"},
                            {"data", Json::object{{"files", Json::array{file}}}}};
    }
    // An offer of `files` files, their ids numbered from `first`.
    Json offer_of(const std::string& id, const std::string& sender, std::size_t files, std::size_t first = 0) const {
        Json::array entries;
        for (std::size_t i = first; i < first + files; ++i) {
            entries.push_back(Json::object{{"id", id + "-f" + std::to_string(i)},
                                           {"filename", "f.bin"},
                                           {"filesize", "1"},
                                           {"fileurl", "x"},
                                           {"isDirectory", "0"}});
        }
        return Json::object{{"id", id},
                            {"sender", sender},
                            {"receiver", own_id},
                            {"type", "download"},
                            {"data", Json::object{{"files", entries}}}};
    }
    // Files of that status from the sender, stored as they are.
    void seed(const std::string& sender, std::size_t count, const std::string& status) {
        const std::string download = "seed-" + sender + "-" + status;
        store.exec("insert into downloads (id, sender) values ('" + download + "', '" + sender + "')");
        store.exec("with recursive n(i) as (select 0 union all select i + 1 from n where i + 1 < " +
                   std::to_string(count) +
                   ") insert into files_to_receive (id, filename, status, sender, download_id) select '" + download +
                   "-' || i, 'x', '" + status + "', '" + sender + "', '" + download + "' from n");
    }
    Json notice(const std::string& sender) const {
        return Json::object{{"title", "T"}, {"description", "D"}, {"device_alias", "A"}, {"device_id", sender}};
    }

    // Everything a request could have kept or told, in one text.
    std::string kept() {
        std::string all;
        for (const char* table : {"chats", "downloads", "files_to_receive", "devices", "events"}) {
            all += std::string(table) + "=" + store.text(std::string("select count(*) from ") + table) + ";";
        }
        return all + "ui=" + std::to_string(store.ui().events().size()) +
               ";toasts=" + std::to_string(store.platform().toasts().size()) + ";peers=" + get_peer_ip("peer-a") + "," +
               get_peer_ip("peer-b");
    }

    // Calls until one is refused; the replies that were not.
    int taken_until_refused(const std::function<Json(int)>& request, const std::string& endpoint,
                            const api_origin& origin, Json& refusal) {
        for (int i = 0; i < 1000; ++i) {
            const Json reply = call(endpoint, request(i), origin);
            if (reply["status"].string_value() != "success") {
                refusal = reply;
                return i;
            }
        }
        return -1;
    }
};

// Requests of one kind taken before "busy" when they come within `seconds`: a known
// peer's whole burst, a stranger's first share of its own, and what the time gave back
// (at least, at most); offers stop at the offers in flight first.
std::pair<int, int> taken_within(budget_kind kind, bool known, double seconds) {
    const limits::request_budget rule = budget_rule(kind, known ? budget_holder::known : budget_holder::stranger);
    const double burst = known ? rule.request_burst : rule.request_burst / first_share_of(kind);
    const int in_flight =
        kind == budget_kind::offers ? static_cast<int>(limits::unfinished_offers_per_device) : 1 << 30;
    return {std::min(static_cast<int>(burst), in_flight),
            std::min(static_cast<int>(burst + rule.requests_per_second * seconds), in_flight)};
}

TEST_F(PeerBudgetGate, RequestsPastTheBudgetAreBusyAndKeepNothing) {
    struct gate_case {
        const char* name;
        const char* endpoint;
        budget_kind kind;
        std::function<Json(int)> request;
        Json from_other;  // the same kind of request from the other peer
    };
    const gate_case cases[] = {
        {"texts", "/create_chat", budget_kind::chats, [&](int i) { return text("t" + std::to_string(i), "peer-a"); },
         text("b-text", "peer-b")},
        {"notifications", "/mirror_notification", budget_kind::notifications, [&](int) { return notice("peer-a"); },
         notice("peer-b")},
        {"offers", "/create_chat", budget_kind::offers, [&](int i) { return offer("d" + std::to_string(i), "peer-a"); },
         offer("b-offer", "peer-b")},
    };
    for (const bool known : {false, true}) {
        // The user's chat to peer-a makes it known; its budgets start afresh then.
        if (known) {
            ASSERT_TRUE(db_insert_chat("", "to-a", own_id, "peer-a", "text", "hello"));
            // A stranger's first offers fill its offers in flight: gone, they leave the
            // known peer's count to its own.
            db_delete_unfinished_files_from("peer-a");
        }
        for (const gate_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (known ? ", known" : ", a stranger"));
            const std::string round = known ? "k" : "s";
            const auto request = [&](int i) {
                Json body = c.request(i);
                if (body["id"].is_string()) {
                    Json::object fields = body.object_items();
                    fields["id"] = round + fields["id"].string_value();
                    body = fields;
                }
                return body;
            };
            Json refusal;
            const auto began = std::chrono::steady_clock::now();
            const int taken = taken_until_refused(request, c.endpoint, peer, refusal);
            const auto [least, most] = taken_within(
                c.kind, known, std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
            EXPECT_GE(taken, least);
            EXPECT_LE(taken, most);
            EXPECT_EQ(refusal["error_code"].string_value(), "busy");
            // Ten more: each is refused unless the time since gave a request back (a slow
            // build's store steps take that long), and a refused one keeps and tells nothing.
            const auto refused_at = std::chrono::steady_clock::now();
            int refused_again = 0;
            for (int i = 1000; i < 1010; ++i) {
                settle();
                const std::string before = kept();
                const Json reply = call(c.endpoint, request(i), peer);
                if (reply["status"].string_value() == "success") continue;
                EXPECT_EQ(reply["error_code"].string_value(), "busy");
                ++refused_again;
                settle();
                EXPECT_EQ(kept(), before) << "a refused request kept or told something";
            }
            const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - refused_at).count();
            const limits::request_budget rule =
                budget_rule(c.kind, known ? budget_holder::known : budget_holder::stranger);
            EXPECT_GE(refused_again, 10 - static_cast<int>(std::ceil(rule.requests_per_second * since)));
            // Another peer, with its own key and address, still has all of its budget.
            Json other_request = c.from_other;
            if (other_request["id"].is_string()) {
                Json::object fields = other_request.object_items();
                fields["id"] = round + fields["id"].string_value();
                other_request = fields;
            }
            EXPECT_EQ(call(c.endpoint, other_request, other)["status"].string_value(), "success");
        }
    }
}

TEST_F(PeerBudgetGate, ARefusedTextNamesItsIdAndTheInterfaceHasNoBudget) {
    Json refusal;
    EXPECT_GT(taken_until_refused([&](int i) { return text("t" + std::to_string(i), "peer-a"); }, "/create_chat", peer,
                                  refusal),
              0);
    EXPECT_EQ(call("/create_chat", text("late", "peer-a"), peer).dump(),
              R"({"error_code": "busy", "id": "late", "status": "error"})");
    for (int i = 0; i < static_cast<int>(limits::chat_budget.request_burst) * 2; ++i) {
        ASSERT_EQ(call("/add_notification", Json::object{{"title", "T"}})["status"].string_value(), "success");
    }
}

TEST_F(PeerBudgetGate, AnOfferInFlightCountsForItsSenderAndAStrangersForItsAddressGroup) {
    // A known peer's own offers in flight.
    ASSERT_TRUE(db_insert_chat("", "to-a", own_id, "peer-a", "text", "hello"));
    const auto limit = static_cast<int>(limits::unfinished_offers_per_device);
    for (int i = 0; i < limit; ++i) {
        ASSERT_EQ(call("/create_chat", offer("a" + std::to_string(i), "peer-a"), peer)["status"].string_value(),
                  "success");
    }
    settle();
    EXPECT_EQ(call("/create_chat", offer("a-more", "peer-a"), peer)["error_code"].string_value(), "busy");
    // The same offer again (its sender did not hear the answer) is no new one.
    EXPECT_EQ(call("/create_chat", offer("a0", "peer-a"), peer)["status"].string_value(), "success");
    // One that ended in any way makes room.
    db_set_download_status("a1", "stopped");
    EXPECT_EQ(call("/create_chat", offer("a-more", "peer-a"), peer)["status"].string_value(), "success");

    // Strangers at the same address, each with a key of its own, fill the group's share:
    // the known peer's offers there count for none of them, nor they for it.
    const int group_limit = limit * static_cast<int>(limits::group_budget_share);
    int taken = 0;
    int stranger = 0;
    std::string refused;
    for (; taken <= group_limit && stranger < 20; ++stranger) {
        const std::string id = "peer-s" + std::to_string(stranger);
        const std::string key(64, static_cast<char>('c' + stranger));
        prove(id, key);
        for (int i = 0; i < 100; ++i) {
            const Json reply =
                call("/create_chat", offer(id + "-" + std::to_string(i), id), api_origin(peer_address, key));
            if (reply["status"].string_value() != "success") {
                refused = reply["error_code"].string_value();
                break;
            }
            ++taken;
        }
        if (taken == group_limit) break;
    }
    EXPECT_EQ(taken, group_limit);
    const std::string last = "peer-s" + std::to_string(stranger + 1);
    prove(last, std::string(64, 'z'));
    EXPECT_EQ(
        call("/create_chat", offer(last + "-0", last), api_origin(peer_address, std::string(64, 'z')))["error_code"]
            .string_value(),
        "busy");
    db_set_download_status("a2", "stopped");
    EXPECT_EQ(call("/create_chat", offer("a-after", "peer-a"), peer)["status"].string_value(), "success");
    // Elsewhere nothing of it counts.
    EXPECT_EQ(call("/create_chat", offer("b0", "peer-b"), other)["status"].string_value(), "success");
}

// Strangers' files that have not arrived (queued, stopped or failed) are bounded for
// them all and for each; files that arrived, and a known peer's, count for nothing.
TEST_F(PeerBudgetGate, StrangersFilesStillToComeAreBoundedTogetherAndEach) {
    // peer-a's share but 5; the strangers' together but 10, from others.
    seed("peer-a", limits::stranger_files_to_come - 505, "queued");
    seed("peer-a", 500, "error");
    seed("peer-a", 500, "complete");
    seed("gone-1", 1000, "stopped");
    seed("gone-1", limits::strangers_files_to_come - limits::stranger_files_to_come - 1010, "queued");
    seed("friend", 3000, "queued");
    store.exec("insert into chats (id, sender, receiver) values ('to-friend', '" + own_id + "', 'friend')");
    prove("friend", std::string(64, 'f'));
    store.exec("update devices set known = 1 where id = 'friend'");
    const api_origin friend_origin{peer_address, std::string(64, 'f')};

    const auto status = [&](const Json& request, const api_origin& from) {
        const Json reply = call("/create_chat", request, from);
        return reply["status"].string_value() == "success" ? std::string("success")
                                                           : reply["error_code"].string_value();
    };
    EXPECT_EQ(status(offer_of("a-6", "peer-a", 6), peer), "busy") << "past its own share";
    EXPECT_EQ(status(offer_of("a-5", "peer-a", 5), peer), "success");
    // The strangers' files: 10 short of all they may hold.
    EXPECT_EQ(status(offer_of("b-11", "peer-b", 11), other), "busy") << "past the strangers' files";
    EXPECT_EQ(status(offer_of("b-10", "peer-b", 10), other), "success");
    EXPECT_EQ(status(offer_of("b-1", "peer-b", 1), other), "busy");
    // A known peer's offer waits for none of theirs.
    EXPECT_EQ(status(offer_of("friend-offer", "friend", 100), friend_origin), "success");
    // Once files arrive, strangers' offers come in again.
    store.exec("update files_to_receive set status = 'complete' where download_id = 'b-10'");
    EXPECT_EQ(status(offer_of("b-more", "peer-b", 5), other), "success");
}

// However offers come, side by side (each checked before the other is stored) or made
// again under one id with new files, the files strangers have still to come stay within
// the bound, theirs together and one stranger's.
TEST_F(PeerBudgetGate, StrangersFilesStayWithinTheBoundHoweverOffersCome) {
    struct offered {
        std::string id;
        std::string sender;
        std::size_t first;
    };
    struct bound_case {
        const char* name;
        std::string seeded;  // a stranger that, beside gone-2's share, leaves 10 files of a bound
        std::size_t seeded_files;
        std::vector<offered> offers;  // of 10 files each: the first taken, the last "busy"
        bool side_by_side;
    };
    const std::size_t all = limits::strangers_files_to_come;
    const std::size_t share = limits::stranger_files_to_come;
    const bound_case cases[] = {
        {"two strangers' offers checked side by side",
         "gone-1",
         all - share - 10,
         {{"a1", "peer-a", 0}, {"b1", "peer-b", 0}},
         true},
        {"one stranger's offers checked side by side",
         "peer-a",
         share - 10,
         {{"a1", "peer-a", 0}, {"a2", "peer-a", 0}},
         true},
        {"an offer made again with new files",
         "gone-1",
         all - share - 10,
         {{"b1", "peer-b", 0}, {"b1", "peer-b", 10}},
         false},
    };
    const auto origin_of = [&](const std::string& sender) { return sender == "peer-a" ? peer : other; };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.name);
        store.exec("delete from files_to_receive");
        store.exec("delete from downloads");
        store.exec("delete from chats where type = 'download'");
        seed("gone-2", share, "queued");
        seed(c.seeded, c.seeded_files, "queued");
        std::vector<std::string> replies;
        if (c.side_by_side) {
            for (const offered& o : c.offers)
                ASSERT_EQ(over_budget_reply("/create_chat", offer_of(o.id, o.sender, 10, o.first), origin_of(o.sender)),
                          "");
            for (const offered& o : c.offers) {
                const Json reply =
                    parse(handle_create_chat(offer_of(o.id, o.sender, 10, o.first), origin_of(o.sender)));
                replies.push_back(reply["status"].string_value() + reply["error_code"].string_value());
            }
        } else {
            for (const offered& o : c.offers) {
                const Json reply = call("/create_chat", offer_of(o.id, o.sender, 10, o.first), origin_of(o.sender));
                replies.push_back(reply["status"].string_value() + reply["error_code"].string_value());
            }
        }
        EXPECT_EQ(replies, (std::vector<std::string>{"success", "errorbusy"}));
        EXPECT_EQ(db_count_strangers_files_to_come(""), std::min(all, share + c.seeded_files + 10));
        for (const char* sender : {"peer-a", "peer-b"}) EXPECT_LE(db_count_files_to_come({sender}, ""), share);
    }
}

TEST_F(PeerBudgetGate, WhatARequestKeepsIsItsTextsAndRows) {
    const std::uint64_t row = limits::kept_row_bytes;
    EXPECT_EQ(kept_bytes(budget_kind::chats, text("id", "snd", std::string(1000, 'x'))),
              row + 2 + 3 + own_id.size() + 4 + 1000);
    EXPECT_EQ(kept_bytes(budget_kind::notifications, notice("snd")), row + 1 + 1 + 1 + 3);
    const std::uint64_t one_offer = kept_bytes(budget_kind::offers, offer("o", "snd"));
    EXPECT_EQ(one_offer, row + 1 + 3 + own_id.size() + row + 6 + 5 + 2 + 1 + 1);
}

}  // namespace
}  // namespace vandrel::api_test
