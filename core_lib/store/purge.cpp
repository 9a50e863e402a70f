#include "core_lib/store/purge.h"

#include "core_lib/foundation/clock_random.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/known_peers.h"

namespace vandrel {

std::vector<received_file_name> db_purge_old_records() { return db_purge_records_before(now_ms() - retention_ms); }

std::vector<received_file_name> db_purge_records_before(std::int64_t cut_off) {
    const std::string cut_off_text = decimal(static_cast<std::uint64_t>(cut_off));
    given_rows given;
    {
        store_session session;
        db_transaction transaction(session.db());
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
        for (const char* sql : {
                 "delete from files_to_receive where date_created < ?",
                 "delete from files_to_send where date_created < ?",
                 "delete from chats where date_created < ?",
                 "delete from downloads where date_created < ?",
                 "delete from uploads where date_created < ?",
                 "delete from events where date_created < ?",
             }) {
            SQLite::Statement remove(session.db(), sql);
            remove.bind(1, cut_off_text);
            remove.exec();
        }
        count_kept_bytes(session.db());
        transaction.commit();
    }
    forget_given_rows(given);
    return given.files;
}

}  // namespace vandrel
