#include "core_lib/foundation/run_logged.h"
#include "core_lib/foundation/log.h"

#include <exception>

namespace vandrel {

bool run_logged(const std::string& name, const std::function<void()>& body) noexcept {
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        log_error(name, "failed: ", e.what());
    } catch (...) {
        log_error(name, "failed: unknown error");
    }
    return false;
}

}  // namespace vandrel
