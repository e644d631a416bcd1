#include "platform/clock.h"

#include <ctime>

namespace brisklet::platform {

std::uint64_t now_unix_seconds() {
    timespec ts{};
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(ts.tv_sec);
}

}  // namespace brisklet::platform
