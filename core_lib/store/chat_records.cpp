#include "core_lib/store/chat_records.h"

#include <optional>
#include <utility>

#include "core_lib/foundation/clock_random.h"
#include "core_lib/store/chats.h"
#include "core_lib/store/db_session.h"
#include "core_lib/store/downloads.h"
#include "core_lib/store/peer_addresses.h"
#include "core_lib/store/service_flags.h"
#include "core_lib/store/settings.h"
#include "core_lib/store/uploads.h"

namespace vandrel {

namespace {

void set_chat_sent(SQLite::Database& db, const std::string& id, const char* sent) {
    SQLite::Statement update(db, "update chats set sent = ?, date_updated = ? where id = ? and sent is not ?");
    SQLite::bind(update, std::string(sent), decimal(now_ms()), id, std::string(sent));
    update.exec();
}

}  // namespace

namespace {

chat_refusal refusal_of(chat_row row) {
    switch (row) {
        case chat_row::added:
        case chat_row::kept:
            return chat_refusal::none;
        case chat_row::refused:
            return chat_refusal::id_taken;
        case chat_row::receiver_changed:
            return chat_refusal::unknown_receiver;
        case chat_row::sender_changed:
            return chat_refusal::sender_gone;
    }
    return chat_refusal::id_taken;
}

kept_chat refused_with(chat_refusal refusal) {
    kept_chat kept;
    kept.refused = refusal;
    return kept;
}

}  // namespace

kept_chat db_store_chat(const chat_record& chat) {
    const std::string own_id = get_userid();
    const bool incoming = chat.sender != own_id;
    kept_chat kept;
    {
        store_session session;
        db_transaction transaction(session.db());
        if (chat.type == "download") {
            std::optional<std::vector<Json>> added =
                store_download_rows(session.db(), chat.files, chat.account, chat.id, chat.sender, chat.receiver);
            if (!added) return refused_with(chat_refusal::id_taken);
            // Counted with its rows in: offers checked side by side never pass the bound.
            if (incoming && !added->empty() && !strangers_files_fit(session.db(), chat.sender))
                return refused_with(chat_refusal::strangers_full);
            kept.files_added = std::move(*added);
        } else if (chat.type == "upload") {
            kept.files_added =
                store_upload_rows(session.db(), chat.files, chat.account, chat.id, chat.sender, chat.receiver);
        }
        const chat_row row = store_chat_row(session, own_id, chat.account, chat.id, chat.sender, chat.receiver,
                                            chat.type, chat.data, chat.receiver_key, chat.sender_key);
        kept.refused = refusal_of(row);
        if (kept.refused != chat_refusal::none) return refused_with(kept.refused);
        kept.chat_added = row == chat_row::added;
        // A later page of an upload: the next pass offers its new files.
        if (!kept.chat_added && chat.type == "upload" && !kept.files_added.empty())
            set_chat_sent(session.db(), chat.id, "0");
        if (incoming) {
            // Delivered already: the resend loop must never send it back.
            set_chat_sent(session.db(), chat.id, "1");
            if (!keep_strangers_under_ceiling(session.db(), chat.sender, kept.given))
                return refused_with(chat_refusal::strangers_full);
        }
        transaction.commit();
    }
    forget_given_rows(kept.given);
    if (kept.chat_added)
        keep_peer_ip(incoming ? chat.sender : chat.receiver, marks_known(own_id, chat.sender, chat.receiver));
    if (chat.type == "download") set_downloads_pending(true);
    return kept;
}

}  // namespace vandrel
