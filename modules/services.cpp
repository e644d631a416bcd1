#include "modules/services.h"

#include "core/external/https.h"
#include "platform/clock.h"

namespace brisklet::modules {

Clock system_clock() { return platform::now_unix_seconds; }

Fetch system_fetch() { return net::fetch_https; }

bool sleep_unless_stopped(const std::atomic<bool>& stop, int steps, std::chrono::milliseconds step) {
    for (int i = 0; i < steps; ++i) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(step);
    }
    return !stop.load();
}

}  // namespace brisklet::modules
