#include "core_lib/net/base/net_base.h"

namespace vandrel {

bool core_stopping() {
    const net_base* net = current_net_base::find();
    return net != nullptr && net->stopping();
}

}  // namespace vandrel
