#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/module.h"
#include "core/settings.h"

namespace brisklet {

struct ModuleEntry {
    ModuleStatus status;
    std::unique_ptr<Module> module;
};

// What the pages see of one module.
struct ModuleInfo {
    ModuleManifest manifest;
    bool enabled = false;
    ModuleStatus status;
    std::map<std::string, bool> toggles;
    std::map<std::string, std::string> choices;
};

// Owns the modules and their settings; every operation runs with the owner's mutex held.
class ModuleHost {
public:
    // Checks every manifest, loads "config.toml" from the provider's data folder, runs the
    // always-on migration and puts every module in an entry (stopped or unsupported).
    static Result<std::unique_ptr<ModuleHost>> create(std::shared_ptr<const PlatformProvider> provider,
                                                      std::vector<std::unique_ptr<Module>> modules);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    Result<std::size_t> find(std::string_view id) const;
    Result<Json> call(std::string_view id, const std::string& method, Json args);
    // The call as a page makes it: a rest that waits is run by the caller once it has unlocked
    // the host (see CallAnswer).
    CallAnswer begin_call(std::string_view id, const std::string& method, Json args);
    void start(std::size_t index);
    void stop(std::size_t index);
    void stop_all();

    Result<ModuleInfo> set_enabled(std::string_view id, bool value);
    Result<ModuleInfo> set_toggle(std::string_view id, const std::string& toggle_id, bool value);
    Result<ModuleInfo> set_choice(std::string_view id, const std::string& choice_id, const std::string& value);

    bool is_enabled(std::size_t index) const;
    std::map<std::string, bool> effective_toggles(std::size_t index) const;
    std::map<std::string, std::string> effective_choices(std::size_t index) const;
    const ModuleConfig* module_config(std::size_t index) const;
    ModuleInfo module_info(std::size_t index) const;
    std::vector<ModuleInfo> module_infos() const;

    // true: start every enabled module; false: stop the running modules that are not resident.
    void set_window_open(bool open);
    // The settings pairs of the usage ping.
    std::map<std::string, std::string> settings_snapshot() const;

    const std::filesystem::path& config_path() const { return config_path_; }
    Settings& settings() { return settings_; }
    const Settings& settings() const { return settings_; }
    // Saves the settings as they are now ("error.config.write" on failure).
    Status save_settings() const { return Settings::save(config_path_, settings_); }
    const std::vector<ModuleEntry>& entries() const { return entries_; }
    const PlatformProvider& platform() const { return *provider_; }
    const std::shared_ptr<const PlatformProvider>& platform_provider() const { return provider_; }

    const EventSink& sink() const { return sink_; }
    const MainThreadRunner& runner() const { return runner_; }
    void set_sink(EventSink sink) { sink_ = std::move(sink); }
    void set_runner(MainThreadRunner runner) { runner_ = std::move(runner); }

private:
    ModuleHost() = default;
    const ModuleManifest& manifest_of(std::size_t index) const { return entries_[index].module->manifest(); }
    std::string effective_choice(std::size_t index, const ChoiceSpec& choice) const;

    std::filesystem::path config_path_;
    std::vector<ModuleEntry> entries_;
    Settings settings_;
    std::shared_ptr<const PlatformProvider> provider_;
    EventSink sink_;
    MainThreadRunner runner_;
};

// The function slug of a text: ASCII letters lower-cased, "-" and blanks made "_".
std::string settings_slug(std::string_view text);

}  // namespace brisklet
