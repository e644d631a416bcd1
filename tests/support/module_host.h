#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/module_host.h"

namespace brisklet::testing {

// The data folder is a folder the test chose; no permission is granted.
class FolderProvider final : public PlatformProvider {
public:
    explicit FolderProvider(std::filesystem::path dir) : dir_(std::move(dir)) {}
    Platform current_platform() const override { return Platform::windows; }
    std::filesystem::path data_dir() const override { return dir_; }
    PermissionState permission_state(Permission) const override { return PermissionState::not_granted; }

private:
    std::filesystem::path dir_;
};

// The events a host's modules emitted, from any thread.
struct EventLog {
    struct Event {
        std::string module, name;
        Json payload;
    };
    std::mutex mutex;
    std::vector<Event> events;

    EventSink sink() {
        return std::make_shared<const std::function<void(std::string, std::string, Json)>>(
            [this](std::string module, std::string name, Json payload) {
                std::lock_guard lock(mutex);
                events.push_back({std::move(module), std::move(name), std::move(payload)});
            });
    }
    std::vector<Event> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

// A host holding one module (not started), with its settings in `data_dir`.
inline std::unique_ptr<ModuleHost> host_with(std::unique_ptr<Module> module, const std::filesystem::path& data_dir) {
    std::vector<std::unique_ptr<Module>> modules;
    modules.push_back(std::move(module));
    auto host = ModuleHost::create(std::make_shared<FolderProvider>(data_dir), std::move(modules));
    if (!host.ok()) return nullptr;
    return host.take_value();
}

}  // namespace brisklet::testing
