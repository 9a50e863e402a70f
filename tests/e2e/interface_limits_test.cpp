// What the interface asks to send meets the limits every peer keeps to: over a limit it
// is refused at once with the peer's own error code and nothing is kept, so that it can
// never stand in the way of what is typed after it.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

#include "tests/e2e/mesk_session.h"
#include "tests/e2e/netns_harness.h"
#include "tests/e2e/network_fixture.h"
#include "tests/e2e/transfer_harness.h"

using vandrel::Json;
using namespace vandrel::testing;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

namespace {

// A request of A's interface that must be refused with its code.
struct refused_request {
    std::string name;
    std::string endpoint;
    Json body;
    std::string code;
};

class InterfaceLimits : public NetworkFixture<2> {
protected:
    void SetUp() override {
        NetworkFixture<2>::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        a_ = start_mesk_session(*net_, net_->device(0));
        b_ = start_mesk_session(*net_, net_->device(1));
        ASSERT_TRUE(a_ && b_);
        ASSERT_TRUE(a_->lists({{b_->id(), net_->device(1).address}}, clock_type::now() + 30s)) << "A never met B";
    }

    // A text chat typed on A for B.
    Json type_chat(const std::string& id, const std::string& text) {
        return vandrel::testing::type_chat(*a_, b_->id(), id, text);
    }

    // Rows of the table in A's store.
    std::int64_t rows_on_a(const std::string& table) {
        SQLite::Database db(net_->device(0).data_folder() + "app.db", SQLite::OPEN_READONLY, 5000);
        return db.execAndGet("select count(*) from " + table).getInt64();
    }

    // Each request gets its code (and its id back), and A keeps no chat, upload or file of
    // any.
    void expect_refused_keeping_nothing(const std::vector<refused_request>& rows) {
        const std::int64_t chats_before = rows_on_a("chats");
        const std::int64_t files_before = rows_on_a("files_to_send");
        const std::int64_t uploads_before = rows_on_a("uploads");
        for (const refused_request& r : rows) {
            SCOPED_TRACE(r.name);
            const Json reply = a_->request(r.endpoint, r.body.dump());
            EXPECT_EQ(reply["status"].string_value(), "error") << reply.dump();
            EXPECT_EQ(reply["error_code"].string_value(), r.code) << reply.dump();
            EXPECT_EQ(reply["id"].string_value(), r.body["id"].string_value()) << reply.dump();
        }
        EXPECT_EQ(rows_on_a("chats"), chats_before) << "a refused request was kept";
        EXPECT_EQ(rows_on_a("files_to_send"), files_before) << "a refused offer was kept";
        EXPECT_EQ(rows_on_a("uploads"), uploads_before) << "a refused upload was kept";
    }

    std::unique_ptr<MeskSession> a_;
    std::unique_ptr<MeskSession> b_;
};

TEST_F(InterfaceLimits, ChatsOverTheLimitAreRefusedAndTheNextChatArrives) {
    const std::int64_t chats_before = rows_on_a("chats");
    for (int i = 1; i <= 10; ++i) {
        const std::string id = "long-" + std::to_string(i);
        const Json reply = type_chat(id, std::string(70000, 'x'));
        EXPECT_EQ(reply["status"].string_value(), "error") << reply.dump();
        EXPECT_EQ(reply["error_code"].string_value(), "too_long") << reply.dump();
        EXPECT_EQ(reply["id"].string_value(), id);
    }
    // At the limit is still a chat.
    EXPECT_EQ(type_chat("at-the-limit", std::string(std::size_t{64} * 1024, 'y'))["status"].string_value(), "success");
    EXPECT_EQ(type_chat("short-one", "still there?")["status"].string_value(), "success");

    for (const char* id : {"at-the-limit", "short-one"}) {
        const Json arrived = b_->event("new_chat", 30s, chat_id_is(id));
        ASSERT_FALSE(arrived.is_null()) << id << " never arrived";
        EXPECT_EQ(arrived["info"]["sender"].string_value(), a_->id());
    }
    EXPECT_EQ(rows_on_a("chats"), chats_before + 2) << "a refused chat was kept";
    for (const Json& e : a_->events_within("new_chat", 0ms)) {
        EXPECT_NE(e["info"]["id"].string_value().rfind("long-", 0), 0u) << "a refused chat was shown: " << e.dump();
    }
    for (const Json& e : b_->events_within("new_chat", 1s)) {
        EXPECT_NE(e["info"]["id"].string_value().rfind("long-", 0), 0u) << "a refused chat arrived: " << e.dump();
    }
}

TEST_F(InterfaceLimits, OffersAndNotificationsOverTheLimitsAreRefusedWithThePeersCodes) {
    const auto file = [](const std::string& name) {
        return Json::object{{"filename", name}, {"filesize", "5"}, {"fileurl", "token||" + name}, {"isDirectory", "0"}};
    };
    Json::array many;
    for (int i = 0; i < 1001; ++i) many.push_back(file("f" + std::to_string(i) + ".txt"));
    const auto url_of = [](Json::object entry, const std::string& url) {
        entry["fileurl"] = url;
        return entry;
    };
    const auto size_of = [](Json::object entry, const std::string& size) {
        entry["filesize"] = size;
        return entry;
    };
    const auto upload = [&](const std::string& id, Json::array files) {
        return Json(
            Json::object{{"id", id}, {"sender", a_->id()}, {"receiver", b_->id()}, {"files", std::move(files)}});
    };
    const std::vector<refused_request> rows = {
        {"a chat id over its limit", "/create_chat",
         Json::object{{"id", std::string(129, 'i')},
                      {"sender", a_->id()},
                      {"receiver", b_->id()},
                      {"type", "text"},
                      {"data", "hi"}},
         "too_long"},
        {"one file's address over its limit among others", "/create_upload",
         upload("long-url", {file("fine.txt"), url_of(file("far.txt"), std::string(4097, 'u'))}), "too_long"},
        {"a size that is no byte count", "/create_upload",
         upload("no-size", {file("fine.txt"), size_of(file("odd.txt"), "abc")}), "invalid_file_size"},
        {"more than 1,000 files", "/create_upload", upload("too-many", many), "too_many_files"},
        {"a notification title over its limit", "/add_notification",
         Json::object{{"title", std::string(4097, 't')}, {"description", "d"}}, "too_long"},
        {"a notification text over its limit", "/add_notification",
         Json::object{{"title", "t"}, {"description", std::string(5000, 'd')}}, "too_long"},
    };
    expect_refused_keeping_nothing(rows);
    EXPECT_EQ(a_->request("/add_notification",
                          Json(Json::object{{"title", std::string(4096, 't')}, {"description", "at the limit"}}).dump())
                  .dump(),
              R"({"status": "success"})");

    // A file offered the way a user offers one still arrives.
    const std::string path = pictures_folder(net_->device(0)) + "fine.bin";
    const std::string sha = write_random_file(path, 20000, 7);
    const auto offered = offer_files(*a_, b_->id(), {path});
    ASSERT_TRUE(offered) << "the upload was not made";
    const Json arrived = b_->event("new_chat", 30s, chat_id_is(offered->chat_id));
    ASSERT_FALSE(arrived.is_null()) << "the offer after the refused ones never arrived";

    // A name over the limits of a received path is cut on arrival, never a reason to
    // refuse the offer it is in.
    const std::string storage_path = offered->chat["files"][0]["filepath"].string_value();
    const Json long_name = upload("long-name", {url_of(file(std::string(300, 'n')), storage_path)});
    EXPECT_EQ(a_->request("/create_upload", long_name.dump())["status"].string_value(), "success");
}

// A request that offers nothing is refused with its code, and nothing of it is kept,
// told or sent: not a chat of a type no device takes, not an upload of no files, not an
// upload of a file the receiver could never fetch.
TEST_F(InterfaceLimits, RequestsThatOfferNothingAreRefusedAndKeepNothing) {
    // A storage path as a pick makes it, and the paths a client might build instead.
    const std::string path = pictures_folder(net_->device(0)) + "there.bin";
    write_random_file(path, 5000, 3);
    const auto picked = offer_files(*a_, b_->id(), {path});
    ASSERT_TRUE(picked) << "the pick made no upload";
    ASSERT_FALSE(b_->event("new_chat", 30s, chat_id_is(picked->chat_id)).is_null());
    const std::string there = picked->chat["files"][0]["filepath"].string_value();
    ASSERT_NE(there.find('|'), std::string::npos) << there;
    const std::string gone = there.substr(0, there.rfind('|') + 1) + "gone.bin";
    const Json folders = a_->request("/accepted_folders", "{}")["folders"];
    ASSERT_FALSE(folders.array_items().empty());
    const std::string built = folders[0]["path"].string_value() + "/there.bin";

    const auto entry = [](const std::string& name, const std::string& url) {
        return Json::object{{"filename", name}, {"filesize", "5000"}, {"fileurl", url}, {"isDirectory", "0"}};
    };
    const auto upload = [&](const std::string& id, const Json& files) {
        return Json(Json::object{{"id", id}, {"sender", a_->id()}, {"receiver", b_->id()}, {"files", files}});
    };
    const std::vector<refused_request> rows = {
        {"a chat of a type no device takes", "/create_chat",
         Json::object{
             {"id", "odd-type"}, {"sender", a_->id()}, {"receiver", b_->id()}, {"type", "bogus"}, {"data", "hi"}},
         "invalid_type"},
        {"files that are no list", "/create_upload", upload("files-text", "notalist"), "empty_files"},
        {"no files", "/create_upload", upload("files-none", Json::array{}), "empty_files"},
        {"a storage path of no file", "/create_upload", upload("file-gone", Json::array{entry("gone.bin", gone)}),
         "file_not_found"},
        {"a path built from the accepted folders", "/create_upload",
         upload("file-built", Json::array{entry("there.bin", built)}), "file_not_found"},
        {"a file that is there beside one that is not", "/create_upload",
         upload("file-one-gone", Json::array{entry("there.bin", there), entry("gone.bin", gone)}), "file_not_found"},
    };
    expect_refused_keeping_nothing(rows);

    // A chat typed after them arrives; by then B would have heard of any of them.
    ASSERT_EQ(type_chat("after-them", "still here")["status"].string_value(), "success");
    ASSERT_FALSE(b_->event("new_chat", 30s, chat_id_is("after-them")).is_null());
    const auto refused_id = [&](const Json& e) {
        for (const refused_request& r : rows) {
            const std::string id = r.body["id"].string_value();
            if (e["info"]["id"].string_value() == id || e["id"].string_value() == id ||
                e["chat_id"].string_value() == id) {
                return true;
            }
        }
        return false;
    };
    for (const char* action : {"new_chat", "mark_chat_as_sent", "chat_failed"}) {
        for (const Json& e : a_->events_within(action, 0ms)) EXPECT_FALSE(refused_id(e)) << "told: " << e.dump();
    }
    for (const char* action : {"new_chat", "download_error"}) {
        for (const Json& e : b_->events_within(action, 1s)) EXPECT_FALSE(refused_id(e)) << "B heard: " << e.dump();
    }
    SQLite::Database b_store(net_->device(1).data_folder() + "app.db", SQLite::OPEN_READONLY, 5000);
    for (const refused_request& r : rows) {
        EXPECT_EQ(b_store.execAndGet("select count(*) from chats where id = '" + r.body["id"].string_value() + "'")
                      .getInt64(),
                  0)
            << r.name << ": B keeps it";
    }
}

}  // namespace
