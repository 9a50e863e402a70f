// A peer's chats, notifications and offers past its budgets: told "busy", nothing kept,
// shown or noted, while another peer with its own key and address is served as before.
#include "core_lib/api/peer_budget_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_lib/foundation/peer_limits.h"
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

TEST_F(PeerBudgetGate, RequestsPastTheBudgetAreBusyAndKeepNothing) {
    struct gate_case {
        const char* name;
        const char* endpoint;
        std::function<Json(int)> request;
        int budget;       // requests taken at once
        Json from_other;  // the same kind of request from the other peer
    };
    const gate_case cases[] = {
        {"texts", "/create_chat", [&](int i) { return text("t" + std::to_string(i), "peer-a"); },
         static_cast<int>(limits::chat_budget.request_burst), text("b-text", "peer-b")},
        {"notifications", "/mirror_notification", [&](int) { return notice("peer-a"); },
         static_cast<int>(limits::notification_budget.request_burst), notice("peer-b")},
        // Offers in flight are fewer than the offers a burst may bring.
        {"offers", "/create_chat", [&](int i) { return offer("d" + std::to_string(i), "peer-a"); },
         static_cast<int>(limits::unfinished_offers_per_device), offer("b-offer", "peer-b")},
    };
    for (const gate_case& c : cases) {
        SCOPED_TRACE(c.name);
        Json refusal;
        EXPECT_EQ(taken_until_refused(c.request, c.endpoint, peer, refusal), c.budget);
        EXPECT_EQ(refusal["error_code"].string_value(), "busy");
        settle();
        const std::string before = kept();
        for (int i = 1000; i < 1010; ++i) {
            EXPECT_EQ(call(c.endpoint, c.request(i), peer)["error_code"].string_value(), "busy");
        }
        settle();
        EXPECT_EQ(kept(), before) << "a refused request kept or told something";
        // Another peer, with its own key and address, still has all of its budget.
        EXPECT_EQ(call(c.endpoint, c.from_other, other)["status"].string_value(), "success");
    }
}

TEST_F(PeerBudgetGate, ARefusedTextNamesItsIdAndTheInterfaceHasNoBudget) {
    const int burst = static_cast<int>(limits::chat_budget.request_burst);
    for (int i = 0; i < burst; ++i) call("/create_chat", text("t" + std::to_string(i), "peer-a"), peer);
    EXPECT_EQ(call("/create_chat", text("late", "peer-a"), peer).dump(),
              R"({"error_code": "busy", "id": "late", "status": "error"})");
    for (int i = 0; i < burst * 2; ++i) {
        ASSERT_EQ(call("/add_notification", Json::object{{"title", "T"}})["status"].string_value(), "success");
    }
}

TEST_F(PeerBudgetGate, AnOfferInFlightCountsForItsSenderAndItsAddressGroup) {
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

    // Another device at the same address, with a key of its own, fills the group's share.
    const std::string c_key(64, 'c');
    prove("peer-c", c_key);
    const api_origin c_origin{peer_address, c_key};
    for (int i = 0; i < limit; ++i) {
        ASSERT_EQ(call("/create_chat", offer("c" + std::to_string(i), "peer-c"), c_origin)["status"].string_value(),
                  "success");
    }
    prove("peer-d", std::string(64, 'd'));
    EXPECT_EQ(call("/create_chat", offer("d0", "peer-d"), api_origin(peer_address, std::string(64, 'd')))["error_code"]
                  .string_value(),
              "busy");
    // Elsewhere nothing of it counts.
    EXPECT_EQ(call("/create_chat", offer("b0", "peer-b"), other)["status"].string_value(), "success");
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
