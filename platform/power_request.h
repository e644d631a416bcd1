#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::platform {

// What a power request keeps on.
enum class PowerKind { system, display };

// Why a kind could not be set.
struct PowerFailure {
    std::string text;              // the system's description
    bool no_display_hold = false;  // nothing on this desktop can keep the display on
};

// A declaration that the computer, and perhaps the display, must stay on. Whatever is still set
// is released when the object goes.
class PowerRequest {
public:
    virtual ~PowerRequest() = default;
    virtual std::optional<PowerFailure> set(PowerKind kind) = 0;
    // Releases one kind; errors are ignored.
    virtual void clear(PowerKind kind) = 0;
};

// A request with a reason text shown by the system; nothing is set yet.
std::unique_ptr<PowerRequest> create_power_request(std::string_view reason);

// Whether some program keeps the display on now: the session manager reports an idle
// inhibition, or (where it does not answer) logind lists an idle inhibitor in block mode.
// False when neither can be asked.
bool display_kept_on();

}  // namespace brisklet::platform
