#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The records the tray menu is built from; each behind its own mutex, held only for one read or
// write and never while anything else is called.
namespace brisklet::app::tray {

// kind 0: napping until `end` (Unix seconds), 1: napping until woken, 2: not napping.
struct NapState {
    std::uint64_t kind = 2;
    std::uint64_t end = 0;
    bool operator==(const NapState&) const = default;
};

inline constexpr std::uint64_t kAwakeNotActive = std::numeric_limits<std::uint64_t>::max();
// mode 0: for minutes until `end`, 1: until downloads finish, 2: until idle, 3: until stopped.
struct AwakeState {
    std::uint64_t mode = kAwakeNotActive;
    std::uint64_t end = 0;
    bool operator==(const AwakeState&) const = default;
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
Guarded<std::optional<std::uint32_t>>& focus_state();
Guarded<NapState>& nap_state();
Guarded<AwakeState>& awake_state();

}  // namespace brisklet::app::tray
