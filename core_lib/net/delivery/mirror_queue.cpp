#include "core_lib/net/delivery/mirror_queue.h"

#include "core_lib/foundation/current.h"

namespace vandrel {

moodycamel::BlockingConcurrentQueue<Json>& mirror_queue() { return current<mirror_inbox>::get(); }

}  // namespace vandrel
