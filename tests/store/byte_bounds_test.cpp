// Every bound on what peers make this device keep reads bytes: texts that a measure in
// characters gets wrong (one that begins with NUL, where SQL's length() stops, and one
// of four-byte characters, a quarter of its bytes in characters) are held to each.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/chat_records.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/purge.h"
#include "core_lib/store/settings.h"
#include "tests/support/temp_store.h"
#include "tests/support/test_images.h"

namespace vandrel {
namespace {

using testing::StoreTest;

const std::string key(64, 'k');

// A text of `bytes` bytes of one kind, in C++ and as an SQL expression (for rows an
// older core kept unchecked).
struct text_kind {
    const char* what;
    std::size_t character_bytes;
    std::function<std::string(std::size_t)> text;
    std::function<std::string(std::size_t)> sql;
};

const text_kind kinds[] = {
    {"beginning with NUL", 1,
     [](std::size_t bytes) {
         std::string text(bytes, 'x');
         text[0] = '\0';
         return text;
     },
     [](std::size_t bytes) {
         return "cast(x'00' || cast(zeroblob(" + std::to_string(bytes - 1) + ") as blob) as text)";
     }},
    {"of four-byte characters", 4,
     [](std::size_t bytes) {
         std::string text;
         while (text.size() + 4 <= bytes) text += "\xF0\x9F\x98\x80";
         return text;
     },
     [](std::size_t bytes) { return "replace(hex(zeroblob(" + std::to_string(bytes / 4) + ")), '00', char(128512))"; }},
};

std::int64_t stored_bytes(testing::temp_store& store, const std::string& column, const std::string& table,
                          const std::string& where = "1") {
    return store.number("select coalesce(sum(length(cast(" + column + " as blob))), 0) from " + table + " where " +
                        where);
}

kept_chat from_stranger(const std::string& stranger, const std::string& id, const std::string& text) {
    if (db_pin_device_key(stranger, key) != key) return {};
    return db_store_chat({"", id, stranger, get_userid(), "text", text, {}, std::nullopt, key});
}

// Each bound a peer's bytes meet, fed texts of each kind.
TEST_F(StoreTest, EveryBoundOnWhatPeersMakeThisDeviceKeepCountsBytes) {
    const auto avatars = static_cast<std::int64_t>(limits::avatar_total_bytes);
    const struct {
        const char* bound;
        std::function<void(const text_kind&)> check;
    } bounds[] = {
        {"an avatar is a picture of at most avatar_bytes",
         [&](const text_kind& kind) {
             store.exec("insert into devices (id) values ('s')");
             EXPECT_FALSE(db_set_device_avatar("s", kind.text(limits::avatar_bytes)));
             EXPECT_FALSE(db_set_device_avatar("s", kind.text(100)));
             EXPECT_EQ(stored_bytes(store, "avatar", "devices"), 0);
         }},
        {"avatars together, beside those an older core kept",
         [&](const text_kind& kind) {
             for (int i = 0; i < 8; ++i) {
                 store.exec("insert into devices (id, date_updated, avatar) values ('old" + std::to_string(i) + "', " +
                            std::to_string(i) + ", " + kind.sql(limits::avatar_bytes) + ")");
             }
             for (int i = 0; i < 8; ++i) {
                 const std::string id = "new" + std::to_string(i);
                 store.exec("insert into devices (id, date_updated) values ('" + id + "', 100)");
                 EXPECT_TRUE(db_set_device_avatar(id, testing::picture_text(limits::avatar_bytes))) << i;
                 EXPECT_LE(stored_bytes(store, "avatar", "devices"), avatars) << i;
             }
         }},
        {"the start-up keeps no avatar that is no picture, and all within avatar_total_bytes",
         [&](const text_kind& kind) {
             for (int i = 0; i < 12; ++i) {
                 store.exec("insert into devices (id, date_updated, avatar) values ('old" + std::to_string(i) + "', " +
                            std::to_string(now_ms() + i) + ", " + kind.sql(limits::avatar_bytes) + ")");
                 store.exec("insert into devices (id, date_updated, avatar) values ('pic" + std::to_string(i) + "', " +
                            std::to_string(now_ms() + i) + ", '" + testing::picture_text(limits::avatar_bytes) + "')");
             }
             store.restart();
             (void)db_purge_old_records();
             EXPECT_EQ(stored_bytes(store, "avatar", "devices", "id like 'old%'"), 0);
             EXPECT_EQ(stored_bytes(store, "avatar", "devices"), avatars) << "eight pictures stay";
             EXPECT_EQ(store.text("select avatar from devices where id = 'pic11'"),
                       testing::picture_text(limits::avatar_bytes))
                 << "the devices updated last keep theirs";
         }},
        {"strangers' chats together",
         [&](const text_kind& kind) {
             const std::size_t each = limits::text_chat_bytes * 16;
             const std::size_t offered = 3 * limits::strangers_kept_bytes / 2 / each;
             for (std::size_t i = 0; i < offered; ++i) {
                 const std::string n = std::to_string(i);
                 (void)from_stranger("s" + n, "c" + n, kind.text(each));
             }
             EXPECT_GT(stored_bytes(store, "data", "chats"), 0);
             EXPECT_LE(stored_bytes(store, "data", "chats"), static_cast<std::int64_t>(limits::strangers_kept_bytes));
         }},
        {"a device's last message, and nothing of it once its chats went",
         [&](const text_kind& kind) {
             const std::string text = kind.text(limits::text_chat_bytes);
             // A file of the erased one's arrived, and its record stays after the erase.
             ASSERT_EQ(db_pin_device_key("erased", key), key);
             chat_record offer{"", "offer", "erased", get_userid(), "download", "offer", {}, std::nullopt, key};
             offer.files = {Json::object{{"id", "f"}, {"filename", "f.bin"}, {"fileurl", "x"}, {"filesize", "1"}}};
             ASSERT_EQ(db_store_chat(offer).refused, chat_refusal::none);
             db_set_file_received_status("f", "offer", "complete");
             for (const char* stranger : {"erased", "purged"}) {
                 ASSERT_EQ(from_stranger(stranger, std::string("c-") + stranger, text).refused, chat_refusal::none);
                 const std::string summary =
                     store.text(std::string("select last_message from devices where id = '") + stranger + "'");
                 EXPECT_GT(summary.size(), 0u);
                 EXPECT_LE(summary.size(), limits::last_message_bytes);
                 EXPECT_EQ(summary, text.substr(0, summary.size())) << "a preview, cut between characters";
                 EXPECT_EQ(summary.size() % kind.character_bytes, 0u);
             }
             db_delete_chats_with_peer("erased");
             // The purge takes the chats, and the row of a stranger met since stays.
             store.exec("update chats set date_created = 1");
             (void)db_purge_records_before(2);
             EXPECT_EQ(store.number("select count(*) from devices where id in ('erased', 'purged')"), 2);
             EXPECT_EQ(stored_bytes(store, "last_message", "devices"), 0);
         }},
        {"the device list, whatever every stranger's row holds",
         [&](const text_kind& kind) {
             const std::string text = kind.text(limits::text_chat_bytes);
             for (std::size_t i = 0; i < limits::stored_devices; ++i) {
                 const std::string n = std::to_string(i);
                 (void)from_stranger("s" + n, "c" + n, text);
                 if (i < 16) (void)db_set_device_avatar("s" + n, testing::picture_text(limits::avatar_bytes));
             }
             store.exec("update devices set alias = " + kind.sql(limits::alias_bytes) +
                        ", sysinfo = " + kind.sql(limits::alias_bytes));
             EXPECT_EQ(store.number("select count(*) from devices"), static_cast<std::int64_t>(limits::stored_devices));
             // The pictures, and each row's texts at their bounds, six bytes a byte where each is
             // a control character written as an escape, with some 500 bytes of names and
             // numbers: about 10 MB.
             const std::size_t row_texts = limits::id_bytes + 2 * limits::alias_bytes + limits::last_message_bytes;
             const std::size_t bound = limits::avatar_total_bytes + limits::stored_devices * (6 * row_texts + 512);
             EXPECT_LE(Json(db_get_devices_updated_since(0)).dump().size(), bound);
         }},
    };
    for (const auto& bound : bounds) {
        for (const text_kind& kind : kinds) {
            SCOPED_TRACE(std::string(bound.bound) + ", texts " + kind.what);
            store.exec("delete from devices; delete from chats; delete from downloads; delete from files_to_receive");
            bound.check(kind);
        }
    }
}

}  // namespace
}  // namespace vandrel
