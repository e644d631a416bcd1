#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The records the tray menu is built from; each behind its own mutex, held only for one read or
// write and never while anything else is called.
namespace brisklet::app::tray {

enum class NapKind : std::uint8_t { until_time, until_woken, not_napping };

// `end` (Unix seconds) counts only for a nap until a time.
struct NapState {
    NapKind kind = NapKind::not_napping;
    std::uint64_t end = 0;
    bool operator==(const NapState&) const = default;
};

enum class AwakeMode : std::uint8_t { minutes, until_downloads, until_idle, until_stopped, not_active };

// `end` (Unix seconds) counts only for the minutes mode.
struct AwakeState {
    AwakeMode mode = AwakeMode::not_active;
    std::uint64_t end = 0;
    // Only the screen is kept on: the computer may still go to sleep.
    bool display_only = false;
    bool operator==(const AwakeState&) const = default;
};

enum class FocusKind : std::uint8_t { idle, running };

// A running focus period with the minutes its last event said were left.
struct FocusState {
    FocusKind kind = FocusKind::idle;
    std::uint32_t minutes_left = 0;
    bool operator==(const FocusState&) const = default;
};

struct CameraMicUse {
    std::optional<std::vector<std::string>> mic_apps;
    bool camera = false;
    bool microphone = false;
};

template <class T>
class Guarded {
public:
    T get() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set(T value) {
        std::lock_guard guard(lock_);
        value_ = std::move(value);
    }
    template <class F>
    void update(F&& f) {
        std::lock_guard guard(lock_);
        f(value_);
    }

private:
    mutable std::mutex lock_;
    T value_{};
};

Guarded<std::optional<std::string>>& update_notice();
Guarded<std::vector<std::string>>& startup_names();
Guarded<CameraMicUse>& camera_mic_use();
Guarded<FocusState>& focus_state();
Guarded<NapState>& nap_state();
Guarded<AwakeState>& awake_state();

}  // namespace brisklet::app::tray
