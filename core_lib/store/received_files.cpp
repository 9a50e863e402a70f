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

void db_set_files_placing(const std::vector<file_placing>& files) {
    if (files.empty()) return;
    store_session session;
    db_transaction transaction(session.db());
    SQLite::Statement update(session.db(), "update files_to_receive set fileurl = ?, placed_inode = ? where id = ?");
    for (const file_placing& file : files) {
        SQLite::bind(update, file.storage_path, file.inode, file.file_id);
        update.exec();
        update.reset();
        update.clearBindings();
    }
    transaction.commit();
}

file_placing db_get_file_placing(std::string file_id) {
    store_session session;
    SQLite::Statement select(session.db(), "select fileurl, placed_inode from files_to_receive where id = ?");
    select.bind(1, file_id);
    if (!select.executeStep()) return {std::move(file_id), "", ""};
    return {std::move(file_id), column_text(select, 0), column_text(select, 1)};
}

}  // namespace vandrel
