// The user's send to a device it never wrote to, as the known peers grow: the chat
// stored with the receiver's mark, then the next question of who is known (the copy in
// memory read again after the change). With none known, 1,000, 4,000; at the bound with
// every conversation erased (each send takes an erased peer's mark); and past it with
// every conversation kept (each send looks at every known peer and takes no mark).
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "core_lib/foundation/peer_limits.h"
#include "core_lib/platform/ui_event_channel.h"
#include "core_lib/store/chat_records.h"
#include "core_lib/store/devices.h"
#include "core_lib/store/known_peers.h"
#include "core_lib/store/settings.h"
#include "tests/support/temp_store.h"

namespace {

using namespace vandrel;

const std::string key(64, 'a');

enum class conversations { erased, kept };

// A store with `known` known peers, each written to once and with or without its
// conversation left.
class known_store {
public:
    known_store(long known, conversations left) {
        // Events are not what is measured; keeping them would only grow the heap.
        set_ui_sink(nullptr);
        me_ = get_userid();
        // The numbers 0 to known - 1.
        const std::string numbers = "with recursive n(i) as (select 0 where " + std::to_string(known) +
                                    " > 0 union all select i + 1 from n where i + 1 < " + std::to_string(known) + ") ";
        store_.exec(numbers + "insert into devices (id, key_sha256, known, last_sent) select 'known-' || i, '" + key +
                    "', 1, i + 1 from n");
        if (left == conversations::kept) {
            store_.exec(numbers + "insert into chats (id, sender, receiver) select 'c-' || i, '" + me_ +
                        "', 'known-' || i from n");
        }
        (void)is_known_peer("known-0");
    }

    const std::string& me() const { return me_; }

private:
    vandrel::testing::temp_store store_;
    std::string me_;
};

void send_to_new_devices(benchmark::State& state, long known, conversations left) {
    known_store store(known, left);
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string receiver = "new-" + std::to_string(n++);
        db_pin_device_key(receiver, key);
        const chat_record chat{"", "chat-" + receiver, store.me(), receiver, "text", "hello", {}, key, std::nullopt};
        state.ResumeTiming();
        const kept_chat kept = db_store_chat(chat);
        if (kept.refused != chat_refusal::none || !is_known_peer(receiver)) state.SkipWithError("send refused");
    }
}

void BM_send_to_a_new_device(benchmark::State& state) {
    send_to_new_devices(state, state.range(0), conversations::erased);
}

void BM_send_to_a_new_device_past_the_bound(benchmark::State& state) {
    send_to_new_devices(state, static_cast<long>(limits::known_devices), conversations::kept);
}

// A fixed number of sends, so that the known peers grow by as many in every run.
BENCHMARK(BM_send_to_a_new_device)
    ->Arg(0)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(static_cast<long>(limits::known_devices))
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_send_to_a_new_device_past_the_bound)->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
