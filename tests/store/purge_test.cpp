#include "core_lib/store/purge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/json.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/uploads.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using testing::StoreTest;

struct purged_table {
    const char* table;
    const char* column;
};

const purged_table purged_tables[] = {
    {"files_to_receive", "date_created"}, {"files_to_send", "date_created"}, {"chats", "date_created"},
    {"devices", "date_updated"},          {"downloads", "date_created"},     {"uploads", "date_created"},
    {"events", "date_created"},
};

class PurgeBoundaryTest : public StoreTest, public ::testing::WithParamInterface<purged_table> {};

TEST_P(PurgeBoundaryTest, KeepsTheCutOffAndDropsOneMillisecondOlder) {
    const std::int64_t cut_off = 1700000000000;
    const std::string table = GetParam().table, column = GetParam().column;
    const auto insert = [&](const char* id, std::int64_t time) {
        store.exec("insert into " + table + " (id, " + column + ") values ('" + id + "', '" + std::to_string(time) +
                   "')");
    };
    insert("at", cut_off);
    insert("older", cut_off - 1);
    insert("newer", cut_off + 1);
    insert("zero", 0);
    db_purge_records_before(cut_off);
    EXPECT_EQ(store.rows("select id from " + table + " order by id"),
              (std::vector<std::vector<std::string>>{{"at"}, {"newer"}}));
}

INSTANTIATE_TEST_SUITE_P(Tables, PurgeBoundaryTest, ::testing::ValuesIn(purged_tables),
                         [](const auto& param_info) { return std::string(param_info.param.table); });

TEST_F(StoreTest, PurgeAgesByTwoDaysAndKeepsSettingsAndLists) {
    const std::int64_t now = now_ms();
    store.exec("insert into chats (id, date_created) values ('recent', " + std::to_string(now - 1000) + ")");
    store.exec("insert into chats (id, date_created) values ('old', " + std::to_string(now - retention_ms - 60000) +
               ")");
    // A device in contact lately stays even though it was made long ago.
    store.exec("insert into devices (id, date_updated) values ('d', " + std::to_string(now - 1000) + ")");
    store.exec("insert into config values ('userid', 'kept')");
    store.exec("insert into shared_files (id, name) values ('s', 'n')");
    store.exec("insert into pending_files (id) values ('p')");
    store.exec("insert into notifications (id) values ('n')");

    db_purge_old_records();

    EXPECT_EQ(store.rows("select id from chats"), (std::vector<std::vector<std::string>>{{"recent"}}));
    EXPECT_EQ(store.number("select count(*) from devices"), 1);
    EXPECT_EQ(store.number("select count(*) from config"), 1);
    EXPECT_EQ(store.number("select count(*) from shared_files"), 1);
    EXPECT_EQ(store.number("select count(*) from pending_files"), 1);
    EXPECT_EQ(store.number("select count(*) from notifications"), 1);
}

// Files to receive that go before they arrived are named, so that their partial files
// go with them; those that arrived are not.
TEST_F(StoreTest, PurgeNamesTheFilesToReceiveThatWentUnfinished) {
    const std::int64_t old = now_ms() - retention_ms - 60000;
    const auto insert = [&](const char* id, const char* name, const char* status, std::int64_t created) {
        store.exec(std::string("insert into files_to_receive (id, filename, status, download_id, date_created) "
                               "values ('") +
                   id + "', '" + name + "', '" + status + "', 'd1', " + std::to_string(created) + ")");
    };
    insert("f-stopped", "a/stopped.bin", "stopped", old);
    insert("f-error", "error.bin", "error", old);
    insert("f-done", "done.bin", "complete", old);
    insert("f-told", "told.bin", "complete_sent", old);
    insert("f-new", "new.bin", "stopped", now_ms());
    std::vector<std::string> named;
    for (const received_file_name& file : db_purge_old_records())
        named.push_back(file.file_id + " " + file.name + " " + file.download_id);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"f-error error.bin d1", "f-stopped a/stopped.bin d1"}));
    EXPECT_EQ(store.rows("select id from files_to_receive"), (std::vector<std::vector<std::string>>{{"f-new"}}));
}

// A send of the user's to a known peer, or a peer's chat to this device, as the store
// holds it; what the purge makes of it.
struct send_case {
    const char* name;
    const char* type;  // "text", or "upload" of one file of 100 bytes
    bool incoming;     // the peer's chat to this device
    const char* sent;
    const char* status;
    int fetched;  // an upload's bytes the receiver confirmed
    int created_days_ago;
    int updated_days_ago;
    const char* outcome;  // "gone"; "kept" as it was; "failed": kept, marked failed and told once
};

const send_case send_cases[] = {
    {"text_taken", "text", false, "1", "", 0, 3, 3, "gone"},
    {"text_waiting", "text", false, "", "", 0, 3, 3, "kept"},
    {"text_waiting_within_the_bound", "text", false, "0", "", 0, 29, 29, "kept"},
    {"text_waiting_past_the_bound", "text", false, "", "", 0, 31, 31, "failed"},
    {"text_taken_lately_after_a_wait", "text", false, "1", "", 0, 10, 1, "kept"},
    {"text_failed_long_ago", "text", false, "", "failed", 0, 5, 3, "gone"},
    {"text_failed_lately", "text", false, "", "failed", 0, 5, 1, "kept"},
    {"upload_fetched_whole", "upload", false, "1", "", 100, 3, 3, "gone"},
    {"upload_offered_and_fetched_in_part", "upload", false, "1", "", 40, 3, 3, "kept"},
    {"upload_never_offered", "upload", false, "0", "paused", 0, 3, 3, "kept"},
    {"upload_past_the_bound", "upload", false, "1", "", 99, 31, 31, "failed"},
    {"peers_chat", "text", true, "1", "", 0, 3, 3, "gone"},
    {"peers_chat_of_long_ago", "text", true, "1", "", 0, 31, 31, "gone"},
};

class PurgeOfSendsTest : public StoreTest, public ::testing::WithParamInterface<send_case> {};

TEST_P(PurgeOfSendsTest, KeepsWhatWaitsForItsReceiverAndTellsWhatItGivesUp) {
    const send_case& c = GetParam();
    const std::string me = get_userid();
    const std::int64_t now = now_ms();
    const auto days_ago = [now](int days) { return std::to_string(now - std::int64_t{days} * 24 * 3600 * 1000); };
    const std::string created = days_ago(c.created_days_ago);
    const std::string sender = c.incoming ? "peer" : me;
    const std::string receiver = c.incoming ? me : "peer";
    store.exec("insert into devices (id, known, date_updated) values ('peer', 1, " + days_ago(0) + ")");
    store.exec(std::string("insert into chats (id, sender, receiver, type, data, sent, status, date_created, "
                           "date_updated) values ('") +
               c.name + "', '" + sender + "', '" + receiver + "', '" + c.type + "', 'words', '" + c.sent + "', '" +
               c.status + "', " + created + ", " + days_ago(c.updated_days_ago) + ")");
    const bool upload = std::string(c.type) == "upload";
    if (upload) {
        store.exec(std::string("insert into uploads (id, sender, receiver, status, date_created) values ('") + c.name +
                   "', '" + me + "', 'peer', '" + c.status + "', " + created + ")");
        store.exec(std::string("insert into files_to_send (id, upload_id, receiver, filesize, bytes_transferred, "
                               "sent, status, date_created) values ('file', '") +
                   c.name + "', 'peer', 100, " + std::to_string(c.fetched) + ", '" + c.sent + "', '" + c.status +
                   "', " + created + ")");
    }

    db_purge_records_before(now - retention_ms);
    db_purge_records_before(now - retention_ms);

    const std::string outcome = c.outcome;
    const std::string status = outcome == "failed" ? "failed" : c.status;
    const std::vector<std::vector<std::string>> kept_chat{{c.name, status}};
    EXPECT_EQ(store.rows("select id, status from chats"),
              outcome == "gone" ? std::vector<std::vector<std::string>>{} : kept_chat);
    if (upload) {
        const std::vector<std::vector<std::string>> kept_upload{{outcome == "failed" ? "stopped" : c.status, "1"}};
        EXPECT_EQ(store.rows("select status, (select count(*) from files_to_send) from uploads"),
                  outcome == "gone" ? std::vector<std::vector<std::string>>{} : kept_upload);
        if (outcome == "gone") {
            EXPECT_EQ(store.number("select count(*) from files_to_send"), 0);
        }
    }
    std::vector<Json> told;
    for (const Json& event : store.ui().events()) {
        if (event["action"].string_value() == "chat_failed") told.push_back(event);
    }
    if (outcome == "failed") {
        ASSERT_EQ(told.size(), 1u) << "a send given up is told once";
        EXPECT_EQ(told[0].dump(), Json(Json::object{{"action", "chat_failed"},
                                                    {"chat_id", c.name},
                                                    {"device_id", "peer"},
                                                    {"error_code", send_expired_code}})
                                      .dump());
    } else {
        EXPECT_TRUE(told.empty());
    }
    EXPECT_EQ(store.number("select count(*) from devices where id = 'peer' and known = 1"), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PurgeOfSendsTest, ::testing::ValuesIn(send_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(StoreTest, PurgeOfAnEmptyDatabaseEndsNormally) {
    EXPECT_NO_THROW(db_purge_old_records());
    EXPECT_EQ(store.number("select count(*) from chats"), 0);
}

// A send is finished when it is taken: an upload offered long ago whose last file the
// receiver fetches whole now stays two days from now, by either write that makes a file
// whole, and then goes with its rows.
TEST_F(StoreTest, AnUploadTakenNowStaysTwoDaysFromNow) {
    const struct {
        const char* how;
        std::function<void()> fetch_last;
    } ways[] = {
        {"the receiver's completion",
         [] {
             db_complete_file_to_send({Json::object{{"id", "last"}}});
         }},
        {"its position at its size",
         [] {
             db_set_files_to_send_progress({{"last", 100}});
         }},
    };
    const std::string me = get_userid();
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        store.exec("delete from chats; delete from uploads; delete from files_to_send");
        const std::string offered = std::to_string(now_ms() - std::int64_t{20} * 24 * 3600 * 1000);
        store.exec("insert into chats (id, sender, receiver, type, sent, date_created, date_updated) values ('up', '" +
                   me + "', 'peer', 'upload', '1', " + offered + ", " + offered + ")");
        store.exec("insert into uploads (id, sender, receiver, date_created) values ('up', '" + me + "', 'peer', " +
                   offered + ")");
        store.exec(
            "insert into files_to_send (id, upload_id, receiver, filesize, bytes_transferred, sent, date_created) "
            "values ('first', 'up', 'peer', 100, 100, '1', " +
            offered + "), ('last', 'up', 'peer', 100, 40, '1', " + offered + ")");
        const std::int64_t taken = now_ms();
        way.fetch_last();
        EXPECT_GE(store.number("select date_updated from chats where id = 'up'"), taken);

        db_purge_records_before(taken + 1000 - retention_ms);
        EXPECT_EQ(store.number("select count(*) from chats") + store.number("select count(*) from uploads") +
                      store.number("select count(*) from files_to_send"),
                  4)
            << "a send taken a moment ago went";
        db_purge_records_before(now_ms() + 1);
        EXPECT_EQ(store.number("select count(*) from chats") + store.number("select count(*) from uploads") +
                      store.number("select count(*) from files_to_send"),
                  0);
    }
}

// A file fetched in part, or one of several, leaves the upload waiting and its chat as
// it was dated.
TEST_F(StoreTest, AnUploadNotTakenWholeKeepsItsDate) {
    store.exec("insert into chats (id, type, sent, date_updated) values ('up', 'upload', '1', 7)");
    store.exec(
        "insert into files_to_send (id, upload_id, filesize, bytes_transferred) values ('a', 'up', 100, 0), "
        "('b', 'up', 100, 0)");
    db_set_files_to_send_progress({{"a", 99}});
    db_complete_file_to_send({Json::object{{"id", "b"}}});
    db_complete_file_to_send({Json::object{{"id", "b"}}});
    EXPECT_EQ(store.number("select date_updated from chats where id = 'up'"), 7);
}

// A row an older core stored under this device's own id goes at the next start, alone:
// every chat of the user's stays as it was, the user's undelivered text to a friend
// who is away included.
TEST_F(StoreTest, TheStartDropsARowUnderTheOwnIdAndNoChat) {
    const std::string me = get_userid();
    const std::int64_t now = now_ms();
    const std::string long_ago = std::to_string(now - 3 * retention_ms);
    const std::string lately = std::to_string(now - 1000);
    for (const char* known : {"0", "1"}) {
        SCOPED_TRACE(std::string("known ") + known);
        store.exec("delete from devices; delete from chats");
        store.exec("insert into devices (id, known, key_sha256, date_updated, kept_bytes) values ('" + me + "', " +
                   known + ", 'k', " + long_ago + ", 5000), ('friend', 1, 'k', " + long_ago + ", 0)");
        store.exec(
            "insert into chats (id, sender, receiver, type, sent, date_created, date_updated) values "
            "('waiting', '" +
            me + "', 'friend', 'text', '0', " + long_ago + ", " + long_ago +
            "), "
            "('new', 'friend', '" +
            me + "', 'text', '1', " + lately + ", " + lately + ")");
        db_purge_old_records();
        EXPECT_EQ(store.rows("select id from devices"), (std::vector<std::vector<std::string>>{{"friend"}}));
        EXPECT_EQ(store.rows("select id from chats order by id"),
                  (std::vector<std::vector<std::string>>{{"new"}, {"waiting"}}));
    }
}

}  // namespace
}  // namespace vandrel
