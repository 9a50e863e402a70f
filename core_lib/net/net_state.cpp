#include "core_lib/net/net_state.h"

#include "core_lib/net/delivery/mirror_queue.h"
#include "core_lib/net/delivery/resend_loop.h"
#include "core_lib/net/delivery/resend_queue.h"
#include "core_lib/net/discovery/lan_announce.h"
#include "core_lib/net/http/client_identity.h"
#include "core_lib/net/http/tls_sessions.h"
#include "core_lib/net/peers/peer_avatar.h"
#include "core_lib/net/peers/peer_budgets.h"
#include "core_lib/net/peers/peer_directory.h"
#include "core_lib/net/peers/peer_identity.h"
#include "core_lib/net/peers/self_calls.h"
#include "core_lib/net/transfer/download_queue.h"
#include "core_lib/net/transfer/transfer_slots.h"
#include "core_lib/net/transfer/upload_positions.h"
#include "core_lib/net/transfer/upload_totals.h"
#include "core_lib/net/web_share/web_mode.h"
#include "core_lib/store/service_flags.h"
#include "core_lib/store/store_state.h"

namespace vandrel {

// In the order of start; destroyed in reverse.
struct net_state::parts {
    resend_wakeups resend_queue;
    resend_deliveries deliveries;
    mirror_inbox mirror_queue;
    sighting_wakeups sightings;
    row_departures departures;
    transfer_slots slots;
    upload_totals uploads_served;
    avatar_fetching avatars;
    peer_proofs proofs;
    peer_budgets budgets;
    tls_session_cache tls_sessions;
    client_tls_contexts client_tls;
    // Made before the pool that keeps them, so that they outlive its jobs.
    upload_positions positions_reached;
    transfer_bookkeeping bookkeeping;
    announce_service announce;
    web_share_switch web_share;
};

struct net_state::binding::held {
    explicit held(net_state& net)
        : net_binding(net),
          base(net),
          resend_queue(net.parts_->resend_queue),
          deliveries(net.parts_->deliveries),
          mirror_queue(net.parts_->mirror_queue),
          sightings(net.parts_->sightings),
          departures(net.parts_->departures),
          slots(net.parts_->slots),
          uploads_served(net.parts_->uploads_served),
          avatars(net.parts_->avatars),
          proofs(net.parts_->proofs),
          budgets(net.parts_->budgets),
          tls_sessions(net.parts_->tls_sessions),
          client_tls(net.parts_->client_tls),
          positions_reached(net.parts_->positions_reached),
          bookkeeping(net.parts_->bookkeeping),
          announce(net.parts_->announce),
          web_share(net.parts_->web_share) {}
    current_net::binding net_binding;
    current_net_base::binding base;
    current<resend_wakeups>::binding resend_queue;
    current<resend_deliveries>::binding deliveries;
    current<mirror_inbox>::binding mirror_queue;
    current<sighting_wakeups>::binding sightings;
    current<row_departures>::binding departures;
    current<transfer_slots>::binding slots;
    current<upload_totals>::binding uploads_served;
    current<avatar_fetching>::binding avatars;
    current<peer_proofs>::binding proofs;
    current<peer_budgets>::binding budgets;
    current<tls_session_cache>::binding tls_sessions;
    current<client_tls_contexts>::binding client_tls;
    current<upload_positions>::binding positions_reached;
    current<transfer_bookkeeping>::binding bookkeeping;
    current<announce_service>::binding announce;
    current<web_share_switch>::binding web_share;
};

net_state::binding::binding(net_state& net) : held_(std::make_unique<held>(net)) {}

net_state::binding::~binding() = default;

net_state::net_state(net_config given)
    : net_base(std::move(given), make_self_call_secret()), parts_(std::make_unique<parts>()) {
    // A peer at a new address ends the resend loop's wait for it and wakes the loop.
    parts_->sightings.address_changed = [](const std::string& device_id, bool newcomer) {
        end_resend_wait(device_id);
        if (newcomer) {
            trigger_resend_for_newcomer();
        } else {
            trigger_resend();
        }
    };
    // A stranger's files that went with its row: their fetches end, their partial files go.
    parts_->departures.files_dropped = [](const std::vector<received_file_name>& files) {
        forget_received_files(files);
    };
}

net_state::~net_state() { stop(); }

void net_state::request_stop() {
    threads.request_stop();
    {
        // Requests waiting for a proof give up.
        std::lock_guard<std::mutex> lock(parts_->proofs.mutex);
    }
    parts_->proofs.finished.notify_all();
    // Queue-driven loops wake up and see the flag.
    parts_->resend_queue.enqueue(false);
    parts_->mirror_queue.enqueue(Json());
    if (current_store::find() != nullptr) wake_flag_waiters();
}

void net_state::stop_servers() {
    running_servers ending;
    {
        std::lock_guard<std::mutex> lock(servers_mutex);
        ending = std::move(servers);
        servers = running_servers{};
        serving_rest_port = 0;
    }
    if (ending.rest) ending.rest->stop();
    if (ending.loopback) ending.loopback->stop();
}

void net_state::stop() {
    request_stop();
    stop_servers();
    threads.stop();
    parts_->deliveries.stop();
    parts_->announce.stop();
    parts_->web_share.stop();
    parts_->proofs.stop();
    parts_->bookkeeping.stop();
    parts_->avatars.stop();
}

}  // namespace vandrel
