#include "core_lib/store/kept_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/chat_records.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/purge.h"
#include "core_lib/store/removals.h"
#include "core_lib/store/settings.h"
#include "tests/support/temp_store.h"

namespace vandrel {
namespace {

using testing::StoreTest;
using counts = std::map<std::string, std::int64_t>;

const std::string key(64, 'k');

std::int64_t bytes(const std::string& text) { return static_cast<std::int64_t>(text.size()); }

// What the tables hold, device by device, counted here in bytes: a chat's text, twice its
// ids and the row's cost; a file to receive's cost and twice its name and address.
counts recount(testing::temp_store& store) {
    counts sums;
    for (const auto& devices : store.rows("select id from devices")) sums[devices[0]] = 0;
    for (const auto& chat : store.rows("select sender, id, receiver, data from chats")) {
        if (sums.count(chat[0]) == 0) continue;
        sums[chat[0]] += static_cast<std::int64_t>(limits::kept_row_bytes) + bytes(chat[3]) +
                         2 * (bytes(chat[0]) + bytes(chat[1]) + bytes(chat[2]));
    }
    for (const auto& file : store.rows("select sender, filename, fileurl from files_to_receive")) {
        if (sums.count(file[0]) == 0) continue;
        sums[file[0]] +=
            static_cast<std::int64_t>(limits::kept_offered_file_bytes) + 2 * (bytes(file[1]) + bytes(file[2]));
    }
    return sums;
}

counts running(testing::temp_store& store) {
    counts kept;
    for (const auto& row : store.rows("select id, kept_bytes from devices")) kept[row[0]] = std::stoll(row[1]);
    return kept;
}

// What a start-up does to the store: it is opened afresh and purged, which counts again.
void restart(testing::temp_store& store) {
    store.restart();
    (void)db_purge_old_records();
}

kept_chat from_peer(const std::string& peer, const std::string& id, const std::string& text) {
    return db_store_chat({"", id, peer, get_userid(), "text", text, {}, std::nullopt, key});
}

Json file(const std::string& id, const std::string& name) {
    return Json::object{{"id", id}, {"filename", name}, {"fileurl", "/sent/" + name}, {"filesize", "10"}};
}

kept_chat offer(const std::string& peer, const std::string& id, std::vector<Json> files) {
    chat_record chat{"", id, peer, get_userid(), "download", id, std::move(files), std::nullopt, key};
    return db_store_chat(chat);
}

// A stranger's text costs its bytes whatever they are, in the running count and in the
// count made again at start-up; a text that begins with NUL is kept whole.
TEST_F(StoreTest, AChatCostsItsBytesWhateverItsTextHolds) {
    std::string emoji;
    for (int i = 0; i < 1000; ++i) emoji += "\xF0\x9F\x98\x80";
    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"plain", std::string(4000, 'x')},
        {"two-byte characters", accents},
        {"four-byte characters", emoji},
        {"a NUL first", std::string(1, '\0') + std::string(3999, 'x')},
        {"NUL bytes between", "ab" + std::string(10, '\0') + "cd"},
        {"empty", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string peer = "stranger-" + std::to_string(++n);
        ASSERT_EQ(db_pin_device_key(peer, key), key);
        const std::string id = "chat-" + std::to_string(n);
        ASSERT_EQ(from_peer(peer, id, c.text).refused, chat_refusal::none);
        const std::int64_t cost = static_cast<std::int64_t>(limits::kept_row_bytes) + bytes(c.text) +
                                  2 * (bytes(id) + bytes(peer) + bytes(get_userid()));
        EXPECT_EQ(running(store)[peer], cost);
        EXPECT_EQ(store.text("select data from chats where id = '" + id + "'"), c.text) << "kept whole";
        restart(store);
        EXPECT_EQ(running(store)[peer], cost) << "counted again at start-up";
    }
}

// An offered file costs its name's and its address's bytes besides its row: long names
// in many-byte characters count what they take.
TEST_F(StoreTest, AnOfferedFileCostsItsNameAndAddress) {
    std::string name;
    for (int i = 0; i < 60; ++i) name += "\xE6\x96\x87";
    ASSERT_EQ(db_pin_device_key("stranger", key), key);
    ASSERT_EQ(offer("stranger", "offer", {file("f1", name), file("f2", "short")}).refused, chat_refusal::none);
    const auto file_cost = [](const std::string& file_name) {
        return static_cast<std::int64_t>(limits::kept_offered_file_bytes) +
               2 * (bytes(file_name) + bytes("/sent/" + file_name));
    };
    const std::int64_t chat_cost = static_cast<std::int64_t>(limits::kept_row_bytes) + bytes("offer") +
                                   2 * (bytes("offer") + bytes("stranger") + bytes(get_userid()));
    EXPECT_EQ(running(store)["stranger"], chat_cost + file_cost(name) + file_cost("short"));
    restart(store);
    EXPECT_EQ(running(store)["stranger"], chat_cost + file_cost(name) + file_cost("short"));
}

// The user's erase of a stranger's conversation takes out what went (its chats, its
// files still to come) and leaves counted what stays (its files that arrived), so that a
// restart finds the same count.
TEST_F(StoreTest, AnEraseLeavesCountedWhatStays) {
    ASSERT_EQ(db_pin_device_key("stranger", key), key);
    ASSERT_EQ(from_peer("stranger", "words", std::string(3000, 'w')).refused, chat_refusal::none);
    ASSERT_EQ(offer("stranger", "offer", {file("arrived", "a.bin"), file("queued", "q.bin")}).refused,
              chat_refusal::none);
    db_set_file_received_status("arrived", "offer", "complete");
    db_delete_chats_with_peer("stranger");
    (void)db_delete_unfinished_files_from("stranger");
    ASSERT_EQ(store.number("select count(*) from files_to_receive where sender = 'stranger'"), 1);
    const std::int64_t stays = recount(store)["stranger"];
    EXPECT_GT(stays, 0);
    EXPECT_EQ(running(store)["stranger"], stays);
    restart(store);
    EXPECT_EQ(running(store)["stranger"], stays);
}

// The user's own sends count for no stranger, even after the interface tried to store
// a device under this device's own id.
TEST_F(StoreTest, TheUsersOwnSendsCountForNoStranger) {
    const std::string me = get_userid();
    (void)db_upsert_device(me, "S", "Me", "");
    (void)db_pin_device_key(me, key);
    (void)db_pin_device_key("friend", key);
    for (int i = 0; i < 3; ++i) {
        const kept_chat sent = db_store_chat({"",
                                              "u" + std::to_string(i),
                                              me,
                                              "friend",
                                              "text",
                                              std::string(std::size_t{64} * 1024, 'w'),
                                              {},
                                              key,
                                              std::nullopt});
        ASSERT_EQ(sent.refused, chat_refusal::none);
    }
    EXPECT_EQ(store.number("select coalesce(sum(kept_bytes), 0) from devices where not known"), 0);
    restart(store);
    EXPECT_EQ(store.number("select coalesce(sum(kept_bytes), 0) from devices where not known"), 0);
    EXPECT_EQ(store.number("select count(*) from chats where sender = '" + me + "'"), 3);
}

// Random sequences of what changes the rows that strangers and known peers make this
// device keep, with restarts among them: after each step the running count of every
// device equals a count of what the tables hold. This device's own id, acted on as a
// peer would be, never has a row, and nothing done to it but an erase or the purge takes
// a chat of the user's.
TEST_F(StoreTest, TheRunningCountIsWhatTheTablesHoldAfterAnySequence) {
    const std::string me = get_userid();
    const std::vector<std::string> peers = {"s1", "s2", "s3", "s4", "k1", me};
    const std::set<std::string> takes_chats = {"the user erases the conversation",
                                               "a chat and an offer of it removed by id",
                                               "the purge of what is older than a moment since the start"};
    const std::vector<std::string> texts = {"x", "\xC3\xA9\xC3\xA9", "\xF0\x9F\x98\x80", std::string("\0zz", 3), ""};
    std::mt19937 random(53);
    const std::int64_t start = now_ms();
    const auto pick = [&](auto size) {
        return std::uniform_int_distribution<std::size_t>(0, static_cast<std::size_t>(size) - 1)(random);
    };
    std::vector<std::pair<std::string, std::string>> chats;   // id, sender
    std::vector<std::pair<std::string, std::string>> offers;  // id, sender
    int serial = 0;
    const auto text_of = [&] {
        std::string text;
        const std::string& unit = texts[pick(texts.size())];
        for (std::size_t i = pick(500); i > 0; --i) text += unit;
        return text;
    };
    const auto files_of = [&](const std::string& offer_id) {
        std::vector<Json> files;
        for (std::size_t i = 0, count = 1 + pick(3); i < count; ++i) {
            const std::string id = offer_id + "-" + std::to_string(++serial);
            files.push_back(file(id, text_of() + id));
        }
        return files;
    };
    // Each step, by name: what a peer, the user or the core does.
    const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> steps = {
        {"a chat",
         [&](const std::string& peer) {
             const std::string id = "c" + std::to_string(++serial);
             if (from_peer(peer, id, text_of()).refused == chat_refusal::none) chats.emplace_back(id, peer);
         }},
        {"a chat repeated, or another's id",
         [&](const std::string& peer) {
             if (!chats.empty()) (void)from_peer(peer, chats[pick(chats.size())].first, text_of());
         }},
        {"a notification",
         [&](const std::string& peer) {
             (void)from_peer(peer, "n" + std::to_string(++serial), "App: " + text_of() + "\n" + text_of());
         }},
        {"an offer",
         [&](const std::string& peer) {
             const std::string id = "o" + std::to_string(++serial);
             if (offer(peer, id, files_of(id)).refused == chat_refusal::none) offers.emplace_back(id, peer);
         }},
        {"an offer repeated with more files",
         [&](const std::string& peer) {
             if (offers.empty()) return;
             const auto& [id, sender] = offers[pick(offers.size())];
             std::vector<Json> files = files_of(id);
             for (const auto& row :
                  store.rows("select id, filename from files_to_receive where download_id = '" + id + "' limit 2"))
                 files.push_back(file(row[0], row[1]));
             (void)offer(peer, id, files);
         }},
        {"a file arrives",
         [&](const std::string& peer) {
             for (const Json& queued : db_get_files_to_receive(peer, "queued", 1)) {
                 db_set_file_received_status(queued["id"].string_value(), queued["chat_id"].string_value(),
                                             pick(2) == 0 ? "complete" : "error");
             }
         }},
        {"the user erases the conversation",
         [&](const std::string& peer) {
             db_delete_chats_with_peer(peer);
             (void)db_delete_unfinished_files_from(peer);
         }},
        {"the user writes to it",
         [&](const std::string& peer) {
             (void)db_store_chat({"",
                                  "u" + std::to_string(++serial),
                                  get_userid(),
                                  peer,
                                  "text",
                                  text_of(),
                                  {},
                                  std::nullopt,
                                  std::nullopt});
         }},
        {"its row given to a newcomer",
         [&](const std::string& peer) {
             given_rows given;
             {
                 store_session session;
                 db_transaction transaction(session.db());
                 give_rows(session.db(), {peer}, given);
                 transaction.commit();
             }
             forget_given_rows(given);
         }},
        {"the interface describes it",
         [&](const std::string& peer) { (void)db_upsert_device(peer, "S", "alias " + std::to_string(++serial), ""); }},
        {"its row removed alone and made again",
         [&](const std::string& peer) {
             db_delete_device(peer);
             (void)db_pin_device_key(peer, key);
         }},
        {"a chat and an offer of it removed by id",
         [&](const std::string& peer) {
             if (!chats.empty()) db_delete_chat(chats[pick(chats.size())].first, peer);
             if (!offers.empty()) db_delete_download(offers[pick(offers.size())].first, peer);
         }},
        {"the purge of what is older than a moment since the start",
         [&](const std::string&) {
             (void)db_purge_records_before(start + static_cast<std::int64_t>(pick(now_ms() - start + 1)));
         }},
        {"a restart", [&](const std::string&) { restart(store); }},
    };
    for (int step = 0; step < 400; ++step) {
        const std::string& peer = peers[pick(peers.size())];
        // A peer whose row went comes back as a newcomer.
        (void)db_pin_device_key(peer, key);
        const auto& [name, act] = steps[pick(steps.size())];
        SCOPED_TRACE("step " + std::to_string(step) + ": " + name + " (" + peer + ")");
        const std::string users_chats = "select id from chats where '" + me + "' in (sender, receiver) order by id";
        const auto before = store.rows(users_chats);
        act(peer);
        const counts expected = recount(store);
        ASSERT_EQ(running(store), expected);
        // The copy of a message a device's row keeps is a short preview, and goes with the
        // last of what the device sent or was sent.
        ASSERT_EQ(store.number("select count(*) from devices where length(cast(last_message as blob)) > " +
                               std::to_string(limits::last_message_bytes)),
                  0);
        ASSERT_EQ(store.number("select count(*) from devices where last_message <> '' and " +
                               without_history_condition("devices")),
                  0);
        ASSERT_EQ(store.number("select count(*) from devices where id = '" + me + "'"), 0);
        if (peer == me && takes_chats.count(name) == 0) {
            const auto after = store.rows(users_chats);
            ASSERT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()));
        }
    }
}

}  // namespace
}  // namespace vandrel
