// Who is known: a peer this device's user sent a chat or a file, marked so on its row
// with its key through erases and the purge, also right after each store change that
// makes or unmakes one, by id and by its key.
#include "core_lib/store/known_peers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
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
        if (std::string(c.what) == "its key forgotten and pinned again") {
            EXPECT_FALSE(is_known_key(key)) << "no key is pinned for it";
            ASSERT_EQ(db_pin_device_key("peer", key), key);
            EXPECT_TRUE(is_known_key(key));
        }
    }
    EXPECT_FALSE(is_known_key("")) << "no key is no peer";
    EXPECT_FALSE(is_known_peer(me)) << "this device names itself nowhere as a peer";
}

}  // namespace
}  // namespace vandrel
