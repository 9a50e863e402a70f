#include "core_lib/store/removals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_lib/store/ids.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/peer_addresses.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using Removals = testing::StoreTest;

// Each removal takes the rows of its id and sender, and leaves those of another sender
// under the same id.
TEST_F(Removals, TakeOnlyTheRowsOfTheirIdAndSender) {
    store.exec("insert into chats (id, sender) values ('c1', 'me'), ('c2', 'peer')");
    store.exec("insert into uploads (id, sender) values ('u1', 'me'), ('u2', 'peer')");
    store.exec("insert into files_to_send (id, upload_id) values ('f1', 'u1'), ('f2', 'u1'), ('f3', 'u2')");
    store.exec("insert into downloads (id, sender) values ('d1', 'me'), ('d2', 'peer')");
    store.exec(
        "insert into files_to_receive (id, download_id, sender) values ('g1', 'd1', 'me'), ('g2', 'd1', 'peer'), "
        "('g3', 'd2', 'peer')");
    store.exec("insert into devices (id) values ('fake_device'), ('peer')");

    db_delete_chat("c1", "me");
    db_delete_chat("c2", "me");
    db_delete_upload("u1", "me");
    db_delete_upload("u2", "me");
    db_delete_download("d1", "me");
    db_delete_download("d2", "me");
    db_delete_device("fake_device");

    EXPECT_EQ(store.text("select group_concat(id) from chats"), "c2");
    EXPECT_EQ(store.text("select group_concat(id) from uploads"), "u2");
    EXPECT_EQ(store.text("select group_concat(id) from files_to_send"), "f3");
    EXPECT_EQ(store.text("select group_concat(id) from downloads"), "d2");
    EXPECT_EQ(store.text("select group_concat(id) from (select id from files_to_receive order by id)"), "g2,g3");
    EXPECT_EQ(store.text("select group_concat(id) from devices"), "peer");
}

// The self test's made-up device goes with everything that names it, even marked known
// (a store of an older version let a host claim it); other devices keep theirs.
TEST_F(Removals, TheSelfTestsDeviceGoesWithAllThatNamesItKnownOrNot) {
    const std::string& fake = self_test_device_id;
    store.exec("insert into devices (id, known) values ('" + fake + "', 1), ('peer', 1)");
    for (const std::string& other : {fake, std::string("peer")}) {
        store.exec("insert into chats (id, sender, receiver) values ('in-" + other + "', '" + other +
                   "', 'me'), ('out-" + other + "', 'me', '" + other + "')");
        store.exec("insert into uploads (id, sender, receiver) values ('up-" + other + "', 'me', '" + other + "')");
        store.exec("insert into files_to_send (id, upload_id, receiver) values ('fs-" + other + "', 'up-" + other +
                   "', '" + other + "')");
        store.exec("insert into downloads (id, sender) values ('down-" + other + "', '" + other + "')");
        store.exec("insert into files_to_receive (id, download_id, sender, filename, status) values ('fr-" + other +
                   "', 'down-" + other + "', '" + other + "', 'part.bin', '')");
    }
    set_peer_ip(fake, "127.0.0.9");

    const std::vector<received_file_name> unfinished = db_delete_device_and_history(fake);

    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_EQ(unfinished[0].file_id, "fr-" + fake);
    for (const char* table : {"devices", "chats", "uploads", "files_to_send", "downloads", "files_to_receive"}) {
        EXPECT_EQ(store.text(std::string("select group_concat(id) from ") + table + " where id like '%" + fake + "%'"),
                  "")
            << table;
        EXPECT_EQ(store.number(std::string("select count(*) from ") + table + " where id like '%peer%'"),
                  std::string(table) == "chats" ? 2 : 1)
            << table;
    }
    EXPECT_FALSE(is_known_peer(fake));
    EXPECT_EQ(get_peer_ip(fake), "");
}

}  // namespace
}  // namespace vandrel
