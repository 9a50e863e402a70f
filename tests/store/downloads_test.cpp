#include "core_lib/store/downloads.h"
#include "core_lib/store/received_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/service_flags.h"
#include "core_lib/store/settings.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using rows_t = std::vector<std::vector<std::string>>;

Json file_entry(const std::string& id, const std::string& name, Json size = Json("100")) {
    return Json::object{{"id", id}, {"filename", name}, {"fileurl", "remote/" + name}, {"filesize", size}};
}

bool downloads_pending_now() { return get_downloads_pending(); }

class DownloadsTest : public testing::StoreTest {
protected:
    void SetUp() override {
        me = get_userid();
        store.exec("insert into devices (id, unread) values ('peer', 0)");
    }
    rows_t files() { return store.rows("select id, status, bytes_transferred from files_to_receive order by id"); }
    rows_t peer() { return store.rows("select last_message, unread from devices where id = 'peer'"); }
    void store_two() {
        ASSERT_TRUE(db_store_download({file_entry("f1", "a.jpg", Json("100")), file_entry("f2", "b.txt", Json("200"))},
                                      "acct", "d1", "peer", me));
    }
    std::string me;
};

// Files that arrived together are recorded together: their bytes and "complete" in one
// go, one word to the interface, and no file told twice; files the download thread
// still holds are not taken again.
TEST_F(DownloadsTest, ABatchOfArrivalsIsRecordedOnceAndHeldFilesAreNotTakenAgain) {
    store_two();
    EXPECT_EQ(db_get_next_queued_file_to_receive("peer", {"f2"})["file_id"].string_value(), "f1");
    EXPECT_TRUE(db_get_next_queued_file_to_receive("peer", {"f1", "f2"}).is_null());
    // The same file with what starting it needs, in one read.
    db_set_file_to_receive_progress(40, "f1");
    EXPECT_EQ(db_set_files_placing({{"f1", "d1", "", "tok||a.jpg", "7:99"}}), std::vector<bool>{true});
    const Json f1_to_start(
        Json::object{{"file_id", "f1"},
                     {"download_id", "d1"},
                     {"filename", "a.jpg"},
                     {"filesize", "100"},
                     {"sender", "peer"},
                     {"fileurl", "tok||a.jpg"},
                     {"bytes_transferred", "40"},
                     {"placed_identity", "7:99"},
                     {"sender_key", ""},
                     {"offered", store.text("select date_created from files_to_receive where id = 'f1'")}});
    EXPECT_EQ(db_get_next_queued_file_to_start("peer", {"f2"}), f1_to_start);
    EXPECT_EQ(db_get_queued_file_to_start("f1"), f1_to_start);
    // The sender's key as pinned when the file is read.
    ASSERT_TRUE(db_set_device_key("peer", "k1"));
    EXPECT_EQ(db_get_next_queued_file_to_start("peer")["sender_key"].string_value(), "k1");
    EXPECT_EQ(db_get_next_queued_file_to_start("peer")["file_id"].string_value(), "f2");
    EXPECT_TRUE(db_get_next_queued_file_to_start("peer", {"f1", "f2"}).is_null());

    // A file fetched for another offer under the same ids (one that went) is no arrival.
    const std::string offered = f1_to_start["offered"].string_value();
    EXPECT_EQ(db_set_files_received_complete({{"f1", "d1", 100, "1", "9"}}), std::vector<bool>{false});
    EXPECT_EQ(db_get_received_file_status("f1", "d1", "1"), "");
    EXPECT_EQ(db_get_received_file_status("f1", "d1", offered), "queued");
    EXPECT_EQ(db_set_files_received_complete({{"f1", "d1", 100, offered, "1:2:100:3:4:5:1:6"},
                                              {"f2", "d1", 200, "", ""},
                                              {"f2", "d1", 200, "", ""},
                                              {"nope", "d1", 5, "", "9"}}),
              (std::vector<bool>{true, true, true, false}));
    EXPECT_EQ(files(), (rows_t{{"f1", "complete", "100"}, {"f2", "complete", "200"}}));
    // What a file is under its name goes with its arrival when given; none given keeps it.
    EXPECT_EQ(store.rows("select id, placed_inode from files_to_receive order by id"),
              (rows_t{{"f1", "1:2:100:3:4:5:1:6"}, {"f2", ""}}));
    EXPECT_EQ(store.rows("select unread from devices where id = 'peer'"), (rows_t{{"2"}}));
    EXPECT_EQ(store.ui().count("peers_updated"), 1u);
    EXPECT_TRUE(db_get_next_queued_file_to_receive("peer").is_null());
    EXPECT_TRUE(db_get_queued_file_to_start("f1").is_null()) << "no longer queued";
}

// A placing is written on the offer the file was fetched for only: once that offer went
// and was made again under the same ids, the new offer's row keeps its own (none), and
// a file that arrived keeps the name it took. Clearing a placing is the same.
TEST_F(DownloadsTest, APlacingIsWrittenAndClearedOnItsOwnOfferOnly) {
    store_two();
    store.exec("update files_to_receive set date_created = 5, bytes_transferred = 60");
    db_set_file_received_status("f2", "d1", "complete");
    const std::string rows = "select id, fileurl, placed_inode, bytes_transferred from files_to_receive order by id";
    // The offer fetched for (dated 5); another offer; another download; a file that arrived.
    EXPECT_EQ(db_set_files_placing({{"f1", "d1", "5", "tok||a.jpg", "1:2:100:3:4:5:1"},
                                    {"f1", "d1", "4", "tok||x.jpg", "9"},
                                    {"f1", "d0", "5", "tok||y.jpg", "9"},
                                    {"f2", "d1", "", "tok||b.txt", "9"}}),
              (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(store.rows(rows),
              (rows_t{{"f1", "tok||a.jpg", "1:2:100:3:4:5:1", "60"}, {"f2", "remote/b.txt", "", "60"}}));
    EXPECT_EQ(db_get_file_placing("f1", "d1", "5").identity, "1:2:100:3:4:5:1");
    EXPECT_EQ(db_get_file_placing("f1", "d1", "4").identity, "");

    // The offer goes, and is made again under the same ids.
    db_delete_unfinished_files_from("peer");
    ASSERT_TRUE(db_store_download({file_entry("f1", "a.jpg")}, "", "d1", "peer", me));
    EXPECT_EQ(db_set_files_placing({{"f1", "d1", "5", "tok||a.jpg", "9"}}), std::vector<bool>{false});
    store.exec("update files_to_receive set bytes_transferred = 70, placed_inode = 'new' where id = 'f1'");
    db_clear_file_placings({{"f1", "d1", "5", true}, {"f1", "d9", "", true}});
    EXPECT_EQ(store.rows(rows), (rows_t{{"f1", "remote/a.jpg", "new", "70"}, {"f2", "remote/b.txt", "", "60"}}));
    // Its own offer's: the placing goes, and the bytes with it only when lost.
    const std::string offered = store.text("select date_created from files_to_receive where id = 'f1'");
    db_clear_file_placings({{"f1", "d1", offered, false}});
    EXPECT_EQ(store.rows(rows), (rows_t{{"f1", "remote/a.jpg", "", "70"}, {"f2", "remote/b.txt", "", "60"}}));
    store.exec("update files_to_receive set placed_inode = 'new' where id = 'f1'");
    db_clear_file_placings({{"f1", "d1", "", true}, {"f2", "d1", "", true}});
    EXPECT_EQ(store.rows(rows), (rows_t{{"f1", "remote/a.jpg", "", "0"}, {"f2", "remote/b.txt", "", "60"}}));
}

TEST_F(DownloadsTest, LifecycleThroughEveryStatus) {
    store_two();
    EXPECT_TRUE(downloads_pending_now());
    EXPECT_EQ(store.rows("select id, sender, receiver, sent, account from downloads"),
              (rows_t{{"d1", "peer", me, "1", "acct"}}));
    EXPECT_EQ(
        store.rows("select filename, filesize, sender, fileurl, download_id, sent from files_to_receive order by id"),
        (rows_t{{"a.jpg", "100", "peer", "remote/a.jpg", "d1", ""},
                {"b.txt", "200", "peer", "remote/b.txt", "d1", ""}}));
    EXPECT_EQ(files(), (rows_t{{"f1", "queued", "0"}, {"f2", "queued", "0"}}));

    // The download thread takes the file stored last and saves progress.
    const Json next = db_get_next_queued_file_to_receive("peer");
    EXPECT_EQ(next, Json(Json::object{{"file_id", "f2"}, {"download_id", "d1"}}));
    db_set_file_to_receive_progress(150, "f2");

    // f2 arrives: its sender hears of it once, also when told twice.
    db_set_file_received_status("f2", "d1", "complete");
    db_set_file_received_status("f2", "d1", "complete");
    EXPECT_EQ(peer(), (rows_t{{"_received_b.txt", "1"}}));
    EXPECT_EQ(store.ui().count("peers_updated"), 1u);

    // f1 fails, which is no news for the sender's summary.
    db_set_file_received_status("f1", "d1", "error");
    EXPECT_EQ(peer(), (rows_t{{"_received_b.txt", "1"}}));
    EXPECT_EQ(files(), (rows_t{{"f1", "error", "0"}, {"f2", "complete", "150"}}));
    EXPECT_TRUE(db_get_next_queued_file_to_receive("peer").is_null());

    // The sender accepted "/completed_downloads" for f2.
    const auto complete = db_get_files_to_receive("peer", "complete", 1000);
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(complete[0],
              Json(Json::object{{"id", "f2"}, {"bytes_transferred", "150"}, {"filesize", "200"}, {"chat_id", "d1"}}));
    db_set_files_to_receive_status("complete_sent", complete);
    EXPECT_EQ(files(), (rows_t{{"f1", "error", "0"}, {"f2", "complete_sent", "150"}}));

    // One file queued again keeps its bytes; the whole download stopped, then queued:
    // the file that arrived stays as it is.
    db_set_file_to_receive_progress(30, "f1");
    db_set_file_received_status("f1", "d1", "queued");
    EXPECT_EQ(files()[0], (std::vector<std::string>{"f1", "queued", "30"}));
    db_set_download_status("d1", "stopped");
    EXPECT_EQ(files(), (rows_t{{"f1", "stopped", "30"}, {"f2", "complete_sent", "150"}}));
    db_set_download_status("d1", "queued");
    EXPECT_EQ(files(), (rows_t{{"f1", "queued", "0"}, {"f2", "complete_sent", "150"}}));

    // The file arrives the second time round and counts again.
    db_set_file_received_status("f1", "d1", "complete");
    EXPECT_EQ(peer(), (rows_t{{"_received_a.jpg", "2"}}));
}

TEST_F(DownloadsTest, ArrivedFilesAreNeverQueuedOrStoppedAgain) {
    store_two();
    db_set_file_to_receive_progress(100, "f1");
    db_set_file_received_status("f1", "d1", "complete");
    for (const char* word : {"queued", "stopped"}) {
        db_set_file_received_status("f1", "d1", word);
        db_set_download_status("d1", word);
        EXPECT_EQ(files()[0], (std::vector<std::string>{"f1", "complete", "100"})) << word;
    }
    // The same chat delivered again takes neither back: a stopped file stays stopped.
    db_set_download_status("d1", "stopped");
    store_two();
    EXPECT_EQ(files(), (rows_t{{"f1", "complete", "100"}, {"f2", "stopped", "0"}}));
    EXPECT_EQ(peer(), (rows_t{{"_received_a.jpg", "1"}}));
}

// The sender's "/resend" took every file of the upload back to no bytes and offers
// them again: a file whose arrival it had been told is told again (the next notice
// holds it), not fetched again nor counted again.
TEST_F(DownloadsTest, AFileOfferedAgainAfterItsNoticeIsToldAgain) {
    store_two();
    db_set_file_received_status("f1", "d1", "complete");
    db_set_files_to_receive_status("complete_sent", db_get_files_to_receive("peer", "complete", 1000));
    store_two();
    EXPECT_EQ(files(), (rows_t{{"f1", "complete", "0"}, {"f2", "queued", "0"}}));
    const auto notice = db_get_files_to_receive("peer", "complete", 1000);
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0]["id"].string_value(), "f1");
    EXPECT_EQ(peer(), (rows_t{{"_received_a.jpg", "1"}}));
    EXPECT_TRUE(db_get_next_queued_file_to_receive("peer")["file_id"].string_value() == "f2");
}

TEST_F(DownloadsTest, EmptyDownloadStillWakesTheDownloadThread) {
    EXPECT_TRUE(db_store_download({}, "", "d1", "peer", me));
    EXPECT_EQ(store.number("select count(*) from downloads"), 1);
    EXPECT_TRUE(downloads_pending_now());
}

// An offer made again (its answer came too late for the sender, or was lost) changes no
// file it repeats: one under way keeps its bytes and placed inode, a stopped one stays
// stopped, one already in another download stays there. What it brings new is added,
// and only that dates the download anew; a file that failed is tried again from what it
// holds, and one whose arrival was told is told again.
TEST_F(DownloadsTest, AnOfferMadeAgainChangesNoFileItRepeats) {
    const std::vector<Json> offer = {file_entry("running", "a.bin"), file_entry("stopped", "b.bin"),
                                     file_entry("failed", "c.bin"), file_entry("told", "d.bin"),
                                     file_entry("elsewhere", "e.bin")};
    ASSERT_TRUE(db_store_download({file_entry("elsewhere", "e.bin")}, "", "d0", "peer", me));
    ASSERT_TRUE(db_store_download(offer, "", "d1", "peer", me));
    store.exec("update files_to_receive set bytes_transferred = 50, placed_inode = '12345' where id = 'running'");
    store.exec("update files_to_receive set status = 'stopped', bytes_transferred = 30 where id = 'stopped'");
    store.exec("update files_to_receive set status = 'error', bytes_transferred = 20 where id = 'failed'");
    store.exec("update files_to_receive set status = 'complete_sent', bytes_transferred = 100 where id = 'told'");
    store.exec("update downloads set date_created = 1 where id = 'd1'");
    const std::string rows =
        "select id, status, bytes_transferred, placed_inode, download_id from files_to_receive order by id";
    const rows_t expected = {{"elsewhere", "queued", "0", "", "d0"},
                             {"failed", "queued", "20", "", "d1"},
                             {"running", "queued", "50", "12345", "d1"},
                             {"stopped", "stopped", "30", "", "d1"},
                             {"told", "complete", "100", "", "d1"}};

    set_downloads_pending(false);
    ASSERT_TRUE(db_store_download(offer, "", "d1", "peer", me));
    EXPECT_EQ(store.rows(rows), expected);
    EXPECT_EQ(store.text("select date_created from downloads where id = 'd1'"), "1");
    EXPECT_TRUE(downloads_pending_now()) << "the failed file waits for the download thread";

    // A later page under the same id: its new file alone is added.
    std::vector<Json> page = offer;
    page.push_back(file_entry("new", "f.bin"));
    ASSERT_TRUE(db_store_download(page, "", "d1", "peer", me));
    rows_t with_new = expected;
    with_new.insert(with_new.begin() + 2, {"new", "queued", "0", "", "d1"});
    EXPECT_EQ(store.rows(rows), with_new);
    EXPECT_NE(store.text("select date_created from downloads where id = 'd1'"), "1");
}

struct takeover_case {
    const char* name;
    const char* existing;  // SQL run first
    const char* download_id;
    const char* file_id;
};

const takeover_case takeovers[] = {
    {"download_of_another_sender", "insert into downloads (id, sender) values ('d9', 'other')", "d9", "new"},
    {"chat_of_another_sender", "insert into chats (id, sender) values ('d9', 'other')", "d9", "new"},
    {"file_of_another_sender", "insert into files_to_receive (id, sender, status) values ('f9', 'other', 'complete')",
     "d9", "f9"},
    {"unsafe_download_id", "select 1", "../d9", "new"},
    {"unsafe_file_id", "select 1", "d9", "a/../../x"},
    {"empty_file_id", "select 1", "d9", ""},
};

class TakeoverTest : public DownloadsTest, public ::testing::WithParamInterface<takeover_case> {};

TEST_P(TakeoverTest, IsRefusedAndStoresNothing) {
    store.exec(GetParam().existing);
    const auto before = store.rows("select * from files_to_receive");
    set_downloads_pending(false);
    EXPECT_FALSE(db_store_download({file_entry(GetParam().file_id, "x.txt")}, "", GetParam().download_id, "peer", me));
    EXPECT_EQ(store.rows("select * from files_to_receive"), before);
    EXPECT_EQ(store.number("select count(*) from downloads where sender = 'peer'"), 0);
    EXPECT_FALSE(downloads_pending_now());
}

INSTANTIATE_TEST_SUITE_P(Cases, TakeoverTest, ::testing::ValuesIn(takeovers),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DownloadsTest, ReceivedStatusNeedsTheRightDownloadAndASender) {
    store_two();
    db_set_file_received_status("f1", "wrong", "complete");
    db_set_file_received_status("missing", "d1", "complete");
    EXPECT_EQ(files()[0][1], "queued");
    EXPECT_EQ(peer(), (rows_t{{"", "0"}}));

    store.exec("insert into files_to_receive (id, download_id, status) values ('anon', 'd5', 'queued')");
    db_set_file_received_status("anon", "d5", "complete");
    EXPECT_EQ(store.text("select status from files_to_receive where id = 'anon'"), "complete");
    EXPECT_EQ(store.ui().count("peers_updated"), 0u);
}

TEST_F(DownloadsTest, StatusListByIdOnlyTouchesListedFiles) {
    store_two();
    db_set_file_to_receive_progress(10, "f1");
    db_set_file_to_receive_progress(20, "f2");
    db_set_files_to_receive_status("queued", {Json::object{{"id", "f1"}}, Json::object{{"name", "no id"}}});
    EXPECT_EQ(files(), (rows_t{{"f1", "queued", "0"}, {"f2", "queued", "20"}}));
}

TEST_F(DownloadsTest, NextQueuedFileComesFromTheLaterDownload) {
    ASSERT_TRUE(db_store_download({file_entry("early", "a.txt")}, "", "d1", "peer", me));
    store.exec("update files_to_receive set date_updated = date_updated - 1000");
    ASSERT_TRUE(db_store_download({file_entry("late", "b.txt")}, "", "d2", "peer", me));
    EXPECT_EQ(db_get_next_queued_file_to_receive("peer")["file_id"].string_value(), "late");
    EXPECT_TRUE(db_get_next_queued_file_to_receive("someone else").is_null());
}

TEST_F(DownloadsTest, FilesToReceiveNewestFirstUpToTheLimit) {
    std::string sql = "insert into files_to_receive (id, sender, status, date_created, download_id) values ";
    for (int i = 0; i < 1500; ++i) {
        sql += std::string(i ? "," : "") + "('f" + std::to_string(10000 + i) + "', 'peer', 'complete', " +
               std::to_string(i / 2) + ", 'd')";
    }
    store.exec(sql);
    const auto list = db_get_files_to_receive("peer", "complete", 1000);
    ASSERT_EQ(list.size(), 1000u);
    EXPECT_EQ(list[0]["id"].string_value(), "f11499");
    EXPECT_EQ(list[1]["id"].string_value(), "f11498");
    EXPECT_EQ(list.back()["id"].string_value(), "f10500");
    EXPECT_TRUE(db_get_files_to_receive("peer", "queued", 10).empty());
}

TEST_F(DownloadsTest, DownloadsFromSenderAfterATimeWithTheirFiles) {
    store.exec(
        "insert into downloads (id, sender, date_created) values ('d1', 'peer', 100), ('d2', 'peer', 200), "
        "('d3', 'peer', 300), ('x', 'other', 400)");
    store.exec(
        "insert into files_to_receive (id, download_id, filename, filesize, sender) values "
        "('b', 'd2', 'b.txt', 2, 'peer'), ('a', 'd2', 'a.txt', 1, 'peer')");
    const auto all = db_get_downloads_from_sender(0, "peer");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["id"].string_value(), "d3");
    EXPECT_TRUE(all[0]["files"].array_items().empty());
    EXPECT_EQ(
        all[1]["files"],
        Json(Json::array{Json::object{{"id", "a"}, {"filename", "a.txt"}, {"filesize", "1"}, {"sender", "peer"}},
                         Json::object{{"id", "b"}, {"filename", "b.txt"}, {"filesize", "2"}, {"sender", "peer"}}}));
    const auto after = db_get_downloads_from_sender(200, "peer");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["id"].string_value(), "d3");
    EXPECT_TRUE(db_get_downloads_from_sender(0, "nobody").empty());
}

// Erasing a peer's conversation takes what it offered and has not arrived: the files,
// and the downloads left without any; what arrived stays, and so does every other
// sender's.
TEST_F(DownloadsTest, UnfinishedFilesOfASenderAreDeletedAndNamed) {
    const auto entry = [](const char* id, const char* name) {
        return Json::object{{"id", id}, {"filename", name}, {"filesize", "5"}, {"fileurl", "t||x"}};
    };
    ASSERT_TRUE(db_store_download({entry("a1", "one.bin"), entry("a2", "two.bin")}, "", "da", "peer-a", "me"));
    ASSERT_TRUE(db_store_download({entry("a3", "three.bin")}, "", "db", "peer-a", "me"));
    ASSERT_TRUE(db_store_download({entry("b1", "one.bin")}, "", "dc", "peer-b", "me"));
    db_set_file_received_status("a1", "da", "complete");
    db_set_download_status("db", "stopped");
    std::vector<std::string> named;
    for (const received_file_name& file : db_delete_unfinished_files_from("peer-a"))
        named.push_back(file.file_id + " " + file.name + " " + file.download_id);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"a2 two.bin da", "a3 three.bin db"}));
    EXPECT_EQ(store.rows("select id from files_to_receive order by id"),
              (std::vector<std::vector<std::string>>{{"a1"}, {"b1"}}));
    EXPECT_EQ(store.rows("select id from downloads order by id"),
              (std::vector<std::vector<std::string>>{{"da"}, {"dc"}}));
    EXPECT_TRUE(db_delete_unfinished_files_from("nobody").empty());
}

// A stranger's files that did not come are given up: its queued and failed ones offered
// by the time given, with its downloads left empty. What arrived, what the user stopped,
// what came later and a known peer's stay.
TEST_F(DownloadsTest, AStrangersFilesThatDidNotComeAreGivenUp) {
    store.exec("insert into devices (id, unread, known) values ('friend', 0, 1)");
    const auto entry = [](const char* id) {
        return Json::object{{"id", id}, {"filename", std::string(id) + ".bin"}, {"filesize", "0"}, {"fileurl", "x"}};
    };
    ASSERT_TRUE(db_store_download({entry("q1"), entry("q2"), entry("e1"), entry("c1")}, "", "da", "peer", me));
    ASSERT_TRUE(db_store_download({entry("s1")}, "", "db", "peer", me));
    ASSERT_TRUE(db_store_download({entry("k1")}, "", "dk", "friend", me));
    db_set_file_received_status("e1", "da", "error");
    db_set_file_received_status("c1", "da", "complete");
    db_set_download_status("db", "stopped");
    store.exec("update files_to_receive set date_created = '1000'");
    ASSERT_TRUE(db_store_download({entry("late")}, "", "dl", "peer", me));
    store.exec("update files_to_receive set date_created = '3000' where id = 'late'");

    std::vector<std::string> waiting;
    for (const stranger_files_waiting& w : db_strangers_files_waiting())
        waiting.push_back(w.sender + " " + std::to_string(w.waiting));
    EXPECT_EQ(waiting, (std::vector<std::string>{"peer 4"}));

    std::vector<std::string> given;
    for (const received_file_name& file : db_give_up_stranger_files("peer", 2000))
        given.push_back(file.file_id + " " + file.download_id);
    std::sort(given.begin(), given.end());
    EXPECT_EQ(given, (std::vector<std::string>{"e1 da", "q1 da", "q2 da"}));
    EXPECT_EQ(store.rows("select id, status from files_to_receive order by id"),
              (rows_t{{"c1", "complete"}, {"k1", "queued"}, {"late", "queued"}, {"s1", "stopped"}}));
    EXPECT_TRUE(db_give_up_stranger_files("friend", 5000).empty());
    db_set_file_received_status("late", "dl", "complete");
    EXPECT_TRUE(db_give_up_stranger_files("peer", 5000).empty());
    EXPECT_EQ(store.rows("select id from downloads order by id"), (rows_t{{"da"}, {"db"}, {"dk"}, {"dl"}}));
}

// A file that arrived supersedes the sender's older offers of the same name that ended
// part-way: their bytes go back to 0 and they are named. Queued ones (running, or about
// to) and other senders' are not.
TEST_F(DownloadsTest, AFileThatArrivedSupersedesOlderUnfinishedOffersOfItsName) {
    const auto entry = [](const char* id, const char* name) {
        return Json::object{{"id", id}, {"filename", name}, {"filesize", "5"}, {"fileurl", "t||x"}};
    };
    ASSERT_TRUE(
        db_store_download({entry("old-stopped", "x.bin"), entry("old-other", "y.bin")}, "", "d1", "peer-a", "me"));
    ASSERT_TRUE(db_store_download({entry("old-error", "x.bin")}, "", "d2", "peer-a", "me"));
    ASSERT_TRUE(db_store_download({entry("old-queued", "x.bin")}, "", "d3", "peer-a", "me"));
    ASSERT_TRUE(db_store_download({entry("b-stopped", "x.bin")}, "", "d4", "peer-b", "me"));
    ASSERT_TRUE(db_store_download({entry("new", "x.bin")}, "", "d5", "peer-a", "me"));
    db_set_download_status("d1", "stopped");
    db_set_download_status("d4", "stopped");
    db_set_file_received_status("old-error", "d2", "error");
    store.exec("update files_to_receive set bytes_transferred = 3");
    db_set_file_received_status("new", "d5", "complete");

    std::vector<std::string> named;
    for (const received_file_name& file : db_take_superseded_files({{"peer-a", "x.bin", "new"}}))
        named.push_back(file.file_id);
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, (std::vector<std::string>{"old-error", "old-stopped"}));
    EXPECT_EQ(store.rows("select id, bytes_transferred, status from files_to_receive where bytes_transferred = 0 "
                         "order by id"),
              (std::vector<std::vector<std::string>>{{"old-error", "0", "error"}, {"old-stopped", "0", "stopped"}}));
}

TEST_F(DownloadsTest, FileToReceiveRecordOrNull) {
    store_two();
    EXPECT_EQ(db_get_file_to_receive("f1"), Json(Json::object{{"id", "f1"},
                                                              {"filename", "a.jpg"},
                                                              {"filesize", "100"},
                                                              {"sender", "peer"},
                                                              {"fileurl", "remote/a.jpg"}}));
    EXPECT_TRUE(db_get_file_to_receive("missing").is_null());
}

}  // namespace
}  // namespace vandrel
