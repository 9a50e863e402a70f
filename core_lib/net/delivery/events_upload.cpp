#include "core_lib/net/delivery/events_upload.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "core_lib/foundation/json.h"
#include "core_lib/foundation/log.h"
#include "core_lib/net/base/net_base.h"
#include "core_lib/net/http/https_client.h"
#include "core_lib/platform/platform_services.h"
#include "core_lib/store/config.h"
#include "core_lib/store/events.h"
#include "core_lib/store/service_flags.h"
#include "core_lib/store/settings.h"

namespace vandrel {

namespace {

constexpr auto events_pause = std::chrono::milliseconds(10000);
constexpr auto longest_pause = std::chrono::milliseconds(600000);
// With nothing waiting, the upload looks again this long after its last look at the latest.
constexpr auto idle_look = std::chrono::hours(24);

}  // namespace

std::uint64_t events_watermark() {
    const std::string text = db_config_get(true, "events_last_sent");
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    try {
        return std::stoull(text);
    } catch (const std::exception&) {
        return 0;
    }
}

events_pass upload_events_once() {
    const std::vector<Json> events = db_take_events_after(events_watermark());
    if (events.empty()) return events_pass::nothing_waiting;
    const Json request(Json::object{
        {"events", Json::array(events.begin(), events.end())}, {"device_id", get_userid()}, {"os", platform_name()}});
    const std::string reply = post_json(current_net_base::get().config.cloud_url + "/api/v1/events", request.dump());
    std::string err;
    const Json answer = Json::parse(reply, err);
    const Json& latest = answer["latest_date"];
    if (!latest.is_null()) {
        db_config_set(true, "events_last_sent", latest.string_value());
        return events_pass::confirmed;
    }
    // Not confirmed: the watermark may cover some of them (a late event with an old
    // date), so they must not count as handed out, or the next take deletes them.
    events_forget_handed_out();
    return events_pass::not_confirmed;
}

void events_upload_loop() {
    net_base& running = current_net_base::get();
    auto pause = events_pause;  // before the next offer of a batch not confirmed
    while (!core_stopping()) {
        // Taken before the look: an event stored during it brings another.
        events_stored_flag() = false;
        // A failing store fails this pass only: the events wait for the next one.
        events_pass pass = events_pass::not_confirmed;
        try {
            pass = upload_events_once();
        } catch (const std::exception& e) {
            log_error("events upload", "failed: ", e.what());
        }
        if (pass == events_pass::nothing_waiting) {
            pause = events_pause;
            events_stored_flag().take_within(idle_look, core_stopping);
            continue;
        }
        const auto wait = pass == events_pass::confirmed ? events_pause : pause;
        pause = pass == events_pass::confirmed ? events_pause : std::min(pause * 2, longest_pause);
        if (!running.threads.sleep_for(wait)) return;
    }
}

}  // namespace vandrel
