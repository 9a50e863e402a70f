// Who is known: a peer this device's user sent a chat or a file, marked so on its row
// with its key through erases and the purge, also right after each store change that
// makes or unmakes one, by id and by its key.
#include "core_lib/store/known_peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/chat_records.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/ids.h"
#include "core_lib/store/purge.h"
#include "core_lib/store/removals.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/uploads.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using testing::StoreTest;

const std::string key(64, 'a');

Json file(const std::string& id) {
    return Json::object{{"id", id}, {"filename", id + ".bin"}, {"fileurl", "x"}, {"filesize", "1"}};
}

TEST_F(StoreTest, APeerIsKnownOnceTheUserSentItAChatOrAFileAndStaysSoThroughErasesAndThePurge) {
    const std::string me = get_userid();
    struct change {
        const char* what;
        std::function<void()> act;
        bool known;
    };
    const change changes[] = {
        {"met, with a pinned key", [] { ASSERT_EQ(db_pin_device_key("peer", key), key); }, false},
        {"its own chat to this device", [&] { ASSERT_TRUE(db_insert_chat("", "in-1", "peer", me, "text", "hi")); },
         false},
        {"its offer", [&] { ASSERT_TRUE(db_insert_chat("", "in-2", "peer", me, "download", "in-2")); }, false},
        {"the user's chat to it", [&] { ASSERT_TRUE(db_insert_chat("", "out-1", me, "peer", "text", "hello")); }, true},
        {"that chat erased", [&] { db_delete_chat("out-1", me); }, true},
        {"the user's files to it", [&] { db_store_upload({file("f1")}, "", "up-1", me, "peer"); }, true},
        {"that upload erased", [&] { db_delete_upload("up-1", me); }, true},
        {"the user's chat again", [&] { ASSERT_TRUE(db_insert_chat("", "out-2", me, "peer", "text", "again")); }, true},
        {"its key forgotten and pinned again", [] { ASSERT_TRUE(db_set_device_key("peer", "")); }, true},
        {"every chat with it erased", [] { db_delete_chats_with_peer("peer"); }, true},
        {"the user's chat once more", [&] { ASSERT_TRUE(db_insert_chat("", "out-3", me, "peer", "text", "hi")); },
         true},
        {"purged as old", [] { (void)db_purge_records_before(now_ms() + 1000); }, true},
        {"its row removed", [] { db_delete_device("peer"); }, false},
    };
    for (const change& c : changes) {
        SCOPED_TRACE(c.what);
        c.act();
        // Asked right after the change, as a request or the download thread would.
        EXPECT_EQ(is_known_peer("peer"), c.known);
        EXPECT_EQ(known_peer_ids(), c.known ? std::vector<std::string>{"peer"} : std::vector<std::string>{});
        const bool pinned = db_get_device_key("peer") == key;
        EXPECT_EQ(is_known_key(key), c.known && pinned);
        if (c.known && std::string(c.what) != "its key forgotten and pinned again") {
            EXPECT_EQ(db_get_device_key("peer"), key) << "a known peer keeps its key";
        }
        if (std::string(c.what) == "its key forgotten and pinned again") {
            EXPECT_FALSE(is_known_key(key)) << "no key is pinned for it";
            ASSERT_EQ(db_pin_device_key("peer", key), key);
            EXPECT_TRUE(is_known_key(key));
        }
    }
    EXPECT_FALSE(is_known_key("")) << "no key is no peer";
    EXPECT_FALSE(is_known_peer(me)) << "this device names itself nowhere as a peer";
}

// The self test writes to the device it makes up as the user would: it never becomes
// known, so nothing of the run keeps it or counts it among the user's peers.
TEST_F(StoreTest, TheSelfTestsMadeUpDeviceIsNeverKnown) {
    const std::string me = get_userid();
    ASSERT_TRUE(db_upsert_device(self_test_device_id, "fake operating system", "fake device", ""));
    ASSERT_TRUE(db_insert_chat("", "out-1", me, self_test_device_id, "text", "hello"));
    db_store_upload({file("f1")}, "", "up-1", me, self_test_device_id);
    ASSERT_TRUE(db_insert_chat("", "up-1", me, self_test_device_id, "upload", "up-1"));
    EXPECT_FALSE(is_known_peer(self_test_device_id));
    EXPECT_TRUE(known_peer_ids().empty());
    EXPECT_EQ(store.number("select count(*) from devices where known <> 0"), 0);
}

// The store as an earlier version left it: without the columns named, their index, and
// (without kept_bytes) the triggers that count what peers keep.
void make_older(testing::temp_store& store, const std::vector<const char*>& missing) {
    store.exec("drop index if exists devices_by_known");
    for (const auto& trigger : store.rows("select name from sqlite_master where type = 'trigger'"))
        store.exec("drop trigger " + trigger[0]);
    for (const char* column : missing) store.exec(std::string("alter table devices drop column ") + column);
}

// A store from before the mark: the devices its user sent a chat or a file to are known
// when it opens, the others are not.
TEST_F(StoreTest, AStoreFromBeforeTheMarkKeepsItsKnownPeers) {
    const std::string me = get_userid();
    for (const char* id : {"wrote-to", "sent-files", "wrote-here", "never"}) ASSERT_EQ(db_pin_device_key(id, key), key);
    store.exec("insert into chats (id, sender, receiver) values ('c1', '" + me +
               "', 'wrote-to'), ('c2', 'wrote-here', '" + me + "')");
    store.exec("insert into uploads (id, sender, receiver) values ('u1', '" + me + "', 'sent-files')");
    make_older(store, {"known", "kept_bytes", "last_sent"});
    store.restart();
    EXPECT_EQ(known_peer_ids(), (std::vector<std::string>{"sent-files", "wrote-to"}));
    EXPECT_TRUE(is_known_key(key));
    // Once marked, the mark is what counts: an erase keeps it, and opening again keeps it.
    db_delete_chats_with_peer("wrote-to");
    store.restart();
    EXPECT_EQ(known_peer_ids(), (std::vector<std::string>{"sent-files", "wrote-to"}));
}

chat_record user_chat(const std::string& id, const std::string& receiver, std::optional<std::string> receiver_key,
                      const std::string& type = "text") {
    chat_record chat{
        "", id, get_userid(), receiver, type, type == "text" ? "words" : id, {}, std::move(receiver_key), std::nullopt};
    if (type == "upload") chat.files = {file(id + "-file")};
    return chat;
}

std::int64_t rows_naming(testing::temp_store& store, const std::string& id) {
    return store.number("select (select count(*) from chats where receiver = '" + id +
                        "') + (select count(*) from uploads where receiver = '" + id +
                        "') + (select count(*) from files_to_send where receiver = '" + id + "')");
}

// The user's chat or upload is kept only while its receiver's row holds the key it had
// when the request was checked; the same transaction marks the receiver known.
TEST_F(StoreTest, TheUsersChatIsKeptOnlyWhileItsReceiverHoldsTheKeyItWasCheckedAgainst) {
    const std::string other(64, 'b');
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        std::optional<std::string> checked;
        chat_refusal refusal;
    } cases[] = {
        {"the key unchanged", [] {}, key, chat_refusal::none},
        {"no key asked (the self test's)", [] {}, std::nullopt, chat_refusal::none},
        {"the row gone", [] { db_delete_device("peer"); }, key, chat_refusal::unknown_receiver},
        {"the row gone and made again by another key",
         [&] {
             db_delete_device("peer");
             ASSERT_EQ(db_pin_device_key("peer", other), other);
         },
         key, chat_refusal::unknown_receiver},
        {"another key pinned", [&] { ASSERT_TRUE(db_set_device_key("peer", other)); }, key,
         chat_refusal::unknown_receiver},
        {"a key pinned where none was", [&] { ASSERT_TRUE(db_set_device_key("peer", key)); }, std::string(),
         chat_refusal::unknown_receiver},
    };
    int n = 0;
    for (const auto& c : cases) {
        for (const char* type : {"text", "upload"}) {
            SCOPED_TRACE(std::string(c.what) + ", " + type);
            store.exec("delete from devices");
            ASSERT_EQ(db_pin_device_key("peer", key), key);
            if (c.checked && c.checked->empty()) {
                ASSERT_TRUE(db_set_device_key("peer", ""));
            }
            c.meanwhile();
            const kept_chat kept = db_store_chat(user_chat("chat-" + std::to_string(++n), "peer", c.checked, type));
            EXPECT_EQ(kept.refused, c.refusal);
            const bool stored = c.refusal == chat_refusal::none;
            EXPECT_EQ(kept.chat_added, stored);
            EXPECT_EQ(rows_naming(store, "peer") > 0, stored) << "nothing kept when refused";
            EXPECT_EQ(is_known_peer("peer"), stored);
            store.exec("delete from chats; delete from uploads; delete from files_to_send");
        }
    }
}

// Stores of earlier versions, with more devices written to than the bound: every one is
// known when the store opens, dated by its newest chat or upload, and the user's sends
// go on; once the purge erased the old conversations, the devices written to longest
// ago give way.
TEST_F(StoreTest, AStoreOfAnEarlierVersionWithMoreDevicesWrittenToThanTheBoundKeepsSending) {
    const struct {
        const char* version;
        std::vector<const char*> missing;
    } versions[] = {
        {"before the known mark", {"known", "kept_bytes", "last_sent"}},
        {"before the send dates", {"last_sent"}},
    };
    const std::size_t written_to = limits::known_devices + 30;
    const std::int64_t now = now_ms();
    const std::int64_t old = now - 3 * retention_ms;
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        store.exec("delete from devices; delete from chats; delete from uploads");
        const std::string me = get_userid();
        std::string script = "begin;";
        for (std::size_t i = 0; i < written_to; ++i) {
            const std::string id = "old-" + std::to_string(i);
            // The first ten were written to long ago, the rest lately, by chat or by files.
            const std::string date = std::to_string(i < 10 ? old + static_cast<std::int64_t>(i) : now);
            script += "insert into devices (id, date_updated, key_sha256, known) values ('" + id + "', " + date +
                      ", '" + key + "', 1);";
            script += i < 10 || i % 2 == 0
                          ? "insert into chats (id, sender, receiver, date_created, sent) values ('c-" + id + "', '" +
                                me + "', '" + id + "', " + date + ", '1');"
                          : "insert into uploads (id, sender, receiver, date_created) values ('u-" + id + "', '" + me +
                                "', '" + id + "', " + date + ");";
        }
        store.exec(script + "commit;");
        make_older(store, v.missing);
        store.restart();

        EXPECT_EQ(known_peer_ids().size(), written_to);
        EXPECT_EQ(store.number("select last_sent from devices where id = 'old-3'"), old + 3);
        EXPECT_EQ(store.number("select last_sent from devices where id = 'old-11'"), now);
        ASSERT_EQ(db_pin_device_key("new-1", key), key);
        EXPECT_EQ(db_store_chat(user_chat("chat-new-1-" + std::to_string(v.missing.size()), "new-1", key)).refused,
                  chat_refusal::none);
        EXPECT_EQ(known_peer_ids().size(), written_to + 1) << "every conversation is there: none gives way";

        (void)db_purge_old_records();
        ASSERT_EQ(db_pin_device_key("new-2", key), key);
        EXPECT_EQ(
            db_store_chat(user_chat("chat-new-2-" + std::to_string(v.missing.size()), "new-2", key, "upload")).refused,
            chat_refusal::none);
        EXPECT_TRUE(is_known_peer("new-2"));
        std::vector<std::string> strangers;
        for (std::size_t i = 0; i < written_to; ++i) {
            if (!is_known_peer("old-" + std::to_string(i))) strangers.push_back("old-" + std::to_string(i));
        }
        // 31 over the bound before this send, plus the one it marks.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < 10; ++i) expected.push_back("old-" + std::to_string(i));
        EXPECT_EQ(strangers, expected) << "only the ten erased give way, being all there are";
        EXPECT_EQ(known_peer_ids().size(), written_to + 2 - 10);
    }
}

// Known rows written straight into the store, as many as the bound: "known-N" with a
// key, dated by the user's last send to it (its number), each with the conversation the
// table of cases gives it.
enum class left { nothing, chat_to, chat_from, upload_to, download_from };

void fill_known(testing::temp_store& store, std::size_t count, const std::function<left(std::size_t)>& what_is_left) {
    // Where each kind of conversation is kept: its table, its row's prefix, and whether
    // the peer is the row's sender.
    struct kept_in {
        const char* table;
        const char* prefix;
        bool from_peer;
    };
    const std::map<left, kept_in> kept = {{left::chat_to, {"chats", "to-", false}},
                                          {left::chat_from, {"chats", "from-", true}},
                                          {left::upload_to, {"uploads", "up-", false}},
                                          {left::download_from, {"downloads", "down-", true}}};
    std::string script = "begin;";
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = "known-" + std::to_string(i);
        script += "insert into devices (id, date_updated, key_sha256, known, last_sent) values ('" + id + "', 1, '" +
                  key + "', 1, " + std::to_string(1000 + i) + ");";
        const auto where = kept.find(what_is_left(i));
        if (where == kept.end()) continue;
        const kept_in& k = where->second;
        script += std::string("insert into ") + k.table + " (id, sender, receiver) values ('" + k.prefix +
                  std::to_string(i) + "', '" + (k.from_peer ? id : "me") + "', '" + (k.from_peer ? "me" : id) + "');";
    }
    store.exec(script + "commit;");
}

std::int64_t known_count(testing::temp_store& store) {
    return store.number("select count(*) from devices where known = 1");
}

// The user's send is never refused for the devices written to before. Once the bound is
// reached, the mark of a new receiver is taken from the known peer whose conversation
// the user erased (nothing names it) and whom the user wrote to longest ago: it becomes a
// stranger with its key, counting nothing kept. Any conversation left, either way, keeps
// a peer known; with none erased the mark goes past the bound and nothing is deleted.
TEST_F(StoreTest, AtTheKnownBoundASendToANewDeviceTakesTheMarkOfTheErasedPeerWrittenToLongestAgo) {
    // Peers 0 to 9 keep something each (the oldest sends); of the rest, those whose
    // number ends in 7 were erased, and written to in the order of their numbers.
    const left kept[] = {left::chat_to, left::chat_from, left::upload_to, left::download_from};
    fill_known(store, limits::known_devices, [&](std::size_t i) {
        if (i < 10) return kept[i % 4];
        return i % 10 == 7 ? left::nothing : left::chat_to;
    });
    const std::int64_t conversations = store.number("select count(*) from chats") +
                                       store.number("select count(*) from uploads") +
                                       store.number("select count(*) from downloads");
    ASSERT_TRUE(is_known_peer("known-17"));
    const struct {
        const char* type;
        const char* gives_way;
    } sends[] = {{"text", "known-17"}, {"upload", "known-27"}, {"text", "known-37"}};
    for (std::size_t n = 0; n < std::size(sends); ++n) {
        const std::string receiver = "new-" + std::to_string(n);
        SCOPED_TRACE(receiver);
        ASSERT_EQ(db_pin_device_key(receiver, key), key);
        EXPECT_EQ(db_store_chat(user_chat("chat-" + receiver, receiver, key, sends[n].type)).refused,
                  chat_refusal::none);
        EXPECT_TRUE(is_known_peer(receiver));
        EXPECT_FALSE(is_known_peer(sends[n].gives_way)) << "the erased peer written to longest ago gives way";
        EXPECT_EQ(store.rows("select key_sha256, kept_bytes from devices where id = '" +
                             std::string(sends[n].gives_way) + "'"),
                  (std::vector<std::vector<std::string>>{{key, "0"}}))
            << "a stranger now, with its key";
        EXPECT_EQ(known_count(store), static_cast<std::int64_t>(limits::known_devices));
    }
    for (std::size_t i = 0; i < 10; ++i) EXPECT_TRUE(is_known_peer("known-" + std::to_string(i))) << i;
    EXPECT_TRUE(is_known_key(key));

    // Written to again, an erased peer dates its send anew (kept when it describes itself
    // anew) and is passed by for longer.
    ASSERT_EQ(db_store_chat(user_chat("again", "known-47", key)).refused, chat_refusal::none);
    ASSERT_TRUE(db_upsert_device("known-47", "linux/box", "Renamed", "10.0.0.47"));
    db_delete_chat("again", get_userid());
    ASSERT_EQ(db_pin_device_key("new-3", key), key);
    ASSERT_EQ(db_store_chat(user_chat("chat-new-3", "new-3", key)).refused, chat_refusal::none);
    EXPECT_TRUE(is_known_peer("known-47"));
    EXPECT_FALSE(is_known_peer("known-57"));

    // With every known peer's conversation kept, the mark goes past the bound.
    store.exec("insert into chats (id, sender, receiver) select 'left-' || id, 'me', id from devices where known = 1");
    const std::int64_t before = known_count(store);
    const std::int64_t rows = store.number("select count(*) from chats");
    ASSERT_EQ(db_pin_device_key("past", key), key);
    EXPECT_EQ(db_store_chat(user_chat("chat-past", "past", key)).refused, chat_refusal::none);
    EXPECT_TRUE(is_known_peer("past"));
    EXPECT_EQ(known_count(store), before + 1);
    EXPECT_EQ(store.number("select count(*) from chats"), rows + 1) << "no conversation goes to make room";
    EXPECT_GE(store.number("select count(*) from chats") + store.number("select count(*) from uploads") +
                  store.number("select count(*) from downloads"),
              conversations);
}

// The copy in memory never reads a half-done erase: read all along an erase of a known
// peer's conversation (its chats, offers and uploads, each step its own), the peer is
// known, and so is it after.
TEST_F(StoreTest, WhoIsKnownReadsNoHalfDoneErase) {
    const std::string me = get_userid();
    ASSERT_EQ(db_pin_device_key("peer", key), key);
    ASSERT_EQ(db_store_chat(user_chat("first", "peer", key)).refused, chat_refusal::none);
    ASSERT_TRUE(is_known_peer("peer"));
    std::atomic<bool> done{false};
    std::atomic<int> unknown_reads{0};
    std::vector<std::jthread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                if (!is_known_peer("peer") || !is_known_key(key)) ++unknown_reads;
            }
        });
    for (int round = 0; round < 40; ++round) {
        const std::string n = std::to_string(round);
        ASSERT_TRUE(db_insert_chat("", "in-" + n, "peer", me, "text", "hi"));
        ASSERT_EQ(db_store_chat(user_chat("up-" + n, "peer", key, "upload")).refused, chat_refusal::none);
        ASSERT_EQ(db_store_chat(user_chat("out-" + n, "peer", key)).refused, chat_refusal::none);
        db_delete_chats_with_peer("peer");
        (void)db_delete_unfinished_files_from("peer");
        (void)db_delete_uploads_to("peer");
        EXPECT_TRUE(is_known_peer("peer")) << round;
    }
    done = true;
    readers.clear();
    EXPECT_EQ(unknown_reads.load(), 0);
    EXPECT_TRUE(is_known_peer("peer"));
}

}  // namespace
}  // namespace vandrel
