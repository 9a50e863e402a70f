#include "core_lib/store/purge.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/foundation/log.h"
#include "core_lib/foundation/peer_limits.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/config.h"
#include "core_lib/store/db_pool.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/kept_bytes.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

namespace {

// The SQL condition that the chats row `c` is a send of this device's user (?1 is its
// id): a text or an upload to another device.
std::string users_send(const std::string& c) {
    return "(" + c + ".sender = ?1 and " + c + ".receiver <> ?1 and " + c + ".type in ('text', 'upload'))";
}

// The same, and its receiver has not taken it: a text not marked sent, an upload not
// offered whole or with a file not fetched whole; one marked failed waits no more.
std::string waiting_send(const std::string& c) {
    return "(" + users_send(c) + " and " + c + ".status <> 'failed' and not (" + c + ".sent = '1' and (" + c +
           ".type = 'text' or not " + upload_left_to_fetch(c + ".id") + ")))";
}

struct given_up_send {
    std::string chat_id;
    std::string receiver;
};

// Inside the transaction: the user's sends that waited past `expiry` are marked failed
// at `now` (an upload stopped too), and returned to be told.
std::vector<given_up_send> give_up_waiting_sends(SQLite::Database& db, const std::string& own_id,
                                                 const std::string& expiry, const std::string& now) {
    std::vector<given_up_send> given_up;
    const std::string expired = "select c.id from chats c where " + waiting_send("c") + " and c.date_created < ?2";
    SQLite::Statement select(db, "select c.id, c.receiver from chats c where " + waiting_send("c") +
                                     " and c.date_created < ?2 order by c.date_created");
    SQLite::bind(select, own_id, expiry);
    while (select.executeStep()) given_up.push_back({column_text(select, 0), column_text(select, 1)});
    if (given_up.empty()) return given_up;
    SQLite::Statement stop(db, "update uploads set status = 'stopped' where id in (" + expired + ")");
    SQLite::bind(stop, own_id, expiry);
    stop.exec();
    SQLite::Statement fail(db, "update chats set status = 'failed', date_updated = ?3 where id in (" + expired + ")");
    SQLite::bind(fail, own_id, expiry, now);
    fail.exec();
    return given_up;
}

}  // namespace

std::vector<received_file_name> db_purge_old_records() { return db_purge_records_before(now_ms() - retention_ms); }

std::vector<received_file_name> db_purge_records_before(std::int64_t cut_off) {
    const std::int64_t now = cut_off + retention_ms;
    // As stored: a device that has not made its id yet sent nothing, and the purge makes none.
    const std::string own_id = db_config_get(true, "userid");
    const std::string cut_off_text = decimal(static_cast<std::uint64_t>(cut_off));
    const std::int64_t wait_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(limits::undelivered_send_wait).count();
    const std::string expiry_text = decimal(std::max<std::int64_t>(now - wait_ms, 0));
    given_rows given;
    std::vector<given_up_send> given_up;
    {
        store_session session;
        db_transaction transaction(session.db());
        // A row an older core stored under this device's own id goes, alone.
        drop_own_device_row(session.db());
        given_up = give_up_waiting_sends(session.db(), own_id, expiry_text, decimal(now));
        // A stranger not met since goes with all it left; a known peer keeps its row, mark
        // and key.
        std::vector<std::string> strangers;
        SQLite::Statement old(session.db(),
                              "select id from devices d where date_updated < ? and not " + known_peer_condition("d"));
        old.bind(1, cut_off_text);
        while (old.executeStep()) strangers.push_back(column_text(old, 0));
        give_rows(session.db(), strangers, given);
        for (received_file_name& file : unfinished_files_where(session.db(), "date_created < ?", cut_off_text))
            given.files.push_back(std::move(file));
        // The user's sends go once taken or failed and two days unchanged since; an upload's
        // rows go with its chat.
        const std::string kept_send =
            users_send("chats") + " and (" + waiting_send("chats") + " or chats.date_updated >= ?2)";
        SQLite::Statement chats(session.db(), "delete from chats where date_created < ?2 and not (" + kept_send + ")");
        SQLite::bind(chats, own_id, cut_off_text);
        chats.exec();
        for (const char* sql : {
                 "delete from files_to_receive where date_created < ?",
                 "delete from downloads where date_created < ?",
                 "delete from uploads where date_created < ?1 and not exists "
                 "(select 1 from chats c where c.id = uploads.id and c.sender = uploads.sender)",
                 "delete from files_to_send where date_created < ?1 and not exists "
                 "(select 1 from uploads u where u.id = files_to_send.upload_id)",
                 "delete from events where date_created < ?",
             }) {
            SQLite::Statement remove(session.db(), sql);
            remove.bind(1, cut_off_text);
            remove.exec();
        }
        count_kept_bytes(session.db());
        keep_summaries_within_bounds(session.db());
        keep_avatars_within_bounds(session.db());
        transaction.commit();
        // What went leaves the log too.
        fold_log(session.db());
    }
    forget_given_rows(given);
    for (const given_up_send& send : given_up) {
        log_warning("purge", "chat ", send.chat_id, " to ", send.receiver, " was not taken in time: given up");
        tell_chat_failed(send.chat_id, send.receiver, send_expired_code);
    }
    return given.files;
}

}  // namespace vandrel
