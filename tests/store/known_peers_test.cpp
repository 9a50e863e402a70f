// Who is known: a peer this device's user sent a chat or a file, marked so on its row
// with its key through erases and the purge, also right after each store change that
// makes or unmakes one, by id and by its key.
#include "core_lib/store/known_peers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

// A store from before the mark: the devices its user sent a chat or a file to are known
// when it opens, the others are not.
TEST_F(StoreTest, AStoreFromBeforeTheMarkKeepsItsKnownPeers) {
    const std::string me = get_userid();
    for (const char* id : {"wrote-to", "sent-files", "wrote-here", "never"}) ASSERT_EQ(db_pin_device_key(id, key), key);
    store.exec("insert into chats (id, sender, receiver) values ('c1', '" + me +
               "', 'wrote-to'), ('c2', 'wrote-here', '" + me + "')");
    store.exec("insert into uploads (id, sender, receiver) values ('u1', '" + me + "', 'sent-files')");
    // Nor had it the triggers that count what peers keep.
    for (const auto& trigger : store.rows("select name from sqlite_master where type = 'trigger'"))
        store.exec("drop trigger " + trigger[0]);
    store.exec("alter table devices drop column known");
    store.exec("alter table devices drop column kept_bytes");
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

// Known peers have a bound of their own that only the user's sends fill: past it a send
// to one more device keeps nothing, while the known ones are written to as before.
TEST_F(StoreTest, TheKnownPeersBoundRefusesASendToOneMoreDeviceAndKeepsNothing) {
    for (std::size_t i = 0; i < limits::known_devices; ++i) {
        const std::string id = "friend-" + std::to_string(i);
        ASSERT_EQ(db_pin_device_key(id, key), key);
        ASSERT_EQ(db_store_chat(user_chat("to-" + id, id, key)).refused, chat_refusal::none) << id;
    }
    ASSERT_EQ(db_pin_device_key("one-more", key), key);
    for (const char* type : {"text", "upload"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(db_store_chat(user_chat(std::string("more-") + type, "one-more", key, type)).refused,
                  chat_refusal::known_full);
        EXPECT_EQ(rows_naming(store, "one-more"), 0);
        EXPECT_FALSE(is_known_peer("one-more"));
        EXPECT_EQ(db_store_chat(user_chat(std::string("again-") + type, "friend-0", key, type)).refused,
                  chat_refusal::none);
    }
    EXPECT_EQ(known_peer_ids().size(), limits::known_devices);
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
