#include "core_lib/store/received_files.h"

#include "core_lib/store/db_session.h"

namespace vandrel {

bool db_received_file_at(std::string storage_path, std::string file_id) {
    store_session session;
    SQLite::Statement select(session.db(),
                             "select 1 from files_to_receive where fileurl = ? collate nocase and id <> ? and "
                             "status in ('complete', 'complete_sent') limit 1");
    select.bind(1, storage_path);
    select.bind(2, file_id);
    return select.executeStep();
}

std::string db_received_file_path(std::string file_id) {
    store_session session;
    SQLite::Statement select(session.db(),
                             "select fileurl from files_to_receive where id = ? and status in ('complete', "
                             "'complete_sent')");
    select.bind(1, file_id);
    return select.executeStep() ? column_text(select, 0) : std::string();
}

namespace {

// Rows of that offer of the file: its download's, and the one offer when given.
constexpr const char* of_the_offer =
    "id = ? and download_id = ? and (? = '' or cast(coalesce(date_created, 0) as text) = ?)";

}  // namespace

std::vector<bool> db_set_files_placing(const std::vector<file_placing>& files) {
    std::vector<bool> taken(files.size(), false);
    if (files.empty()) return taken;
    store_session session;
    db_transaction transaction(session.db());
    SQLite::Statement update(session.db(), std::string("update files_to_receive set fileurl = ?, placed_inode = ? "
                                                       "where status not in ('complete', 'complete_sent') and ") +
                                               of_the_offer);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const file_placing& file = files[i];
        SQLite::bind(update, file.storage_path, file.identity, file.file_id, file.download_id, file.offered,
                     file.offered);
        taken[i] = update.exec() > 0;
        update.reset();
        update.clearBindings();
    }
    transaction.commit();
    return taken;
}

file_placing db_get_file_placing(std::string file_id, std::string download_id, std::string offered) {
    store_session session;
    SQLite::Statement select(session.db(),
                             std::string("select fileurl, placed_inode from files_to_receive where ") + of_the_offer);
    SQLite::bind(select, file_id, download_id, offered, offered);
    file_placing placing{std::move(file_id), std::move(download_id), std::move(offered), "", ""};
    if (select.executeStep()) {
        placing.storage_path = column_text(select, 0);
        placing.identity = column_text(select, 1);
    }
    return placing;
}

void db_clear_file_placings(const std::vector<unplaced_file>& files) {
    if (files.empty()) return;
    store_session session;
    db_transaction transaction(session.db());
    SQLite::Statement update(session.db(),
                             std::string("update files_to_receive set placed_inode = '', bytes_transferred = "
                                         "case when ? then 0 else bytes_transferred end where status not in "
                                         "('complete', 'complete_sent') and ") +
                                 of_the_offer);
    for (const unplaced_file& file : files) {
        SQLite::bind(update, file.lost ? 1 : 0, file.file_id, file.download_id, file.offered, file.offered);
        update.exec();
        update.reset();
        update.clearBindings();
    }
    transaction.commit();
}

}  // namespace vandrel
