/*
 * Builds and runs the set of modules and keeps their settings. create checks every manifest, loads
 * the settings file from the provider's data folder, applies the always-on migration and gives
 * each module an entry whose status is stopped or unsupported. The set_ methods change settings_,
 * save them, and then start or stop the module or pass the new value to it if it is running.
 * Effective toggles and choices are manifest defaults overlaid by stored values, read when a
 * module starts and by module_info. The entry status decides which modules get calls, change
 * notices and stop().
 */
#include "core/module_host.h"

#include <set>

namespace brisklet {

Result<std::unique_ptr<ModuleHost>> ModuleHost::create(std::shared_ptr<const PlatformProvider> provider,
                                                       std::vector<std::unique_ptr<Module>> modules) {
    std::set<std::string> seen;
    for (const auto& module : modules) {
        const auto& manifest = module->manifest();
        TRY(ModuleManifest::validate(manifest));
        // Ids must be unique because settings are keyed by id and find returns the first match.
        // For example, two modules with id "clock" fail here with that id. All checks finish
        // before the settings are read or written.
        if (!seen.insert(manifest.id).second) return Message("error.registry.duplicate_id").with("id", manifest.id);
    }

    // Without a per-user folder the settings would land in whatever folder the process runs in.
    const std::filesystem::path data_dir = provider->data_dir();
    // An empty path also fails, and its error reports just "config.toml".
    if (data_dir.empty() || data_dir.is_relative())
        return Message("error.config.read")
            .with("path", (data_dir / "config.toml").string())
            .with("detail", "no per-user data folder could be found");

    std::unique_ptr<ModuleHost> host(new ModuleHost());
    host->config_path_ = data_dir / "config.toml";
    // If loading fails, the new host is destroyed. Its destructor runs stop_all over an empty
    // entries_, so no module is touched.
    host->settings_ = TRY(Settings::load(host->config_path_));

    // An always-on module that the user had switched off is on from now on, but with every toggle
    // that was on switched off. Both changes are saved together so that neither is lost.
    bool migrated = false;
    for (const auto& module : modules) {
        const auto& manifest = module->manifest();
        if (!manifest.always_on) continue;
        auto it = host->settings_.modules.find(manifest.id);
        // Only an explicit false is migrated. A missing config, or an unset or true enabled, is
        // skipped.
        if (it == host->settings_.modules.end() || it->second.enabled != false) continue;
        ModuleConfig& config = it->second;
        // With enabled unset, a later change to always_on in the manifest falls back to
        // default_enabled rather than a stale false.
        config.enabled.reset();
        for (const auto& toggle : manifest.toggles) {
            auto stored = config.toggles.find(toggle.id);
            // Stored value first, then the manifest default. For example, a toggle with default
            // true and nothing stored is stored as false, and a stored false is left as is.
            // Afterwards every declared toggle of the module reads false.
            bool on = stored != config.toggles.end() ? stored->second : toggle.default_value;
            if (on) config.toggles[toggle.id] = false;
        }
        migrated = true;
    }
    // The file is written only when a module was migrated. A write failure makes create fail.
    if (migrated) TRY(host->save_settings());

    Platform platform = provider->current_platform();
    for (auto& module : modules) {
        // No module is started here. Starting is left to start() and set_window_open.
        ModuleStatus status = module->manifest().supports(platform) ? ModuleStatus::stopped() : ModuleStatus::unsupported();
        host->entries_.push_back({std::move(status), std::move(module)});
    }
    // provider is moved only after its last use above, where the current platform is read.
    host->provider_ = std::move(provider);
    host->sink_ = host::default_sink();
    host->runner_ = host::default_runner();
    return host;
}

// Stops each running module, so their stop() runs before the modules are destroyed.
ModuleHost::~ModuleHost() { stop_all(); }

void ModuleHost::stop_all() {
    // stop() leaves unsupported entries as they are.
    for (std::size_t i = 0; i < entries_.size(); ++i) stop(i);
}

// Linear search. Ids are unique because create checks them.
Result<std::size_t> ModuleHost::find(std::string_view id) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (manifest_of(i).id == id) return i;
    return Message("error.module.not_found").with("id", id);
}

Result<Json> ModuleHost::call(std::string_view id, const std::string& method, Json args) {
    std::size_t index = TRY(find(id));
    // Calls reach a module only while its status is running. A stopped, failed or unsupported
    // module gives not_running.
    if (!entries_[index].status.is(ModuleStatus::Kind::running))
        return Message("error.module.not_running").with("id", id);
    return entries_[index].module->call(method, std::move(args));
}

CallAnswer ModuleHost::begin_call(std::string_view id, const std::string& method, Json args) {
    auto index = find(id);
    // A lookup or state error becomes an answer that is already complete, holding the error.
    if (!index.ok()) return Result<Json>(index.take_error());
    if (!entries_[*index].status.is(ModuleStatus::Kind::running))
        return Result<Json>(Message("error.module.not_running").with("id", id));
    return entries_[*index].module->begin_call(method, std::move(args));
}

// Checks run in order: already running does nothing; the platform is read again on each start; a
// missing permission records a status that names it without calling the module; otherwise the
// module starts with the current toggles and choices. Only running returns early, so a failed or
// waiting module is tried again on the next start.
void ModuleHost::start(std::size_t index) {
    ModuleEntry& entry = entries_[index];
    const ModuleManifest& manifest = manifest_of(index);
    Platform platform = provider_->current_platform();
    if (entry.status.is(ModuleStatus::Kind::running)) return;
    if (!manifest.supports(platform)) {
        entry.status = ModuleStatus::unsupported();
        return;
    }
    if (manifest.requires_permission &&
        provider_->permission_state(*manifest.requires_permission) != PermissionState::granted) {
        entry.status = ModuleStatus::needs(*manifest.requires_permission);
        return;
    }
    ModuleContext context{manifest.id, sink_, runner_, effective_toggles(index), effective_choices(index)};
    auto started = entry.module->start(context);
    entry.status = started.ok() ? ModuleStatus::running() : ModuleStatus::failed(started.take_error());
}

void ModuleHost::stop(std::size_t index) {
    ModuleEntry& entry = entries_[index];
    // Unsupported keeps its status. A failed or permission-waiting entry is reset to stopped
    // without calling the module.
    if (entry.status.is(ModuleStatus::Kind::unsupported)) return;
    if (entry.status.is(ModuleStatus::Kind::running)) entry.module->stop();
    entry.status = ModuleStatus::stopped();
}

Result<ModuleInfo> ModuleHost::set_enabled(std::string_view id, bool value) {
    std::size_t index = TRY(find(id));
    const ModuleManifest& manifest = manifest_of(index);
    // Always-on modules ignore the request. Nothing is saved, and the current info is returned.
    if (manifest.always_on) return module_info(index);
    settings_.module_entry(manifest.id).enabled = value;
    // The value is already in settings_ before the save. If saving fails, the error is returned
    // and the module is neither started nor stopped.
    TRY(save_settings());
    if (value) start(index);
    else stop(index);
    return module_info(index);
}

Result<ModuleInfo> ModuleHost::set_toggle(std::string_view id, const std::string& toggle_id, bool value) {
    std::size_t index = TRY(find(id));
    const ModuleManifest& manifest = manifest_of(index);
    if (!manifest.find_toggle(toggle_id))
        return Message("error.module.unknown_toggle").with("id", id).with("toggle", toggle_id);
    settings_.module_entry(manifest.id).toggles[toggle_id] = value;
    TRY(save_settings());
    // Only a running module is told. Others read the value from effective_toggles on their next
    // start.
    if (entries_[index].status.is(ModuleStatus::Kind::running)) entries_[index].module->on_toggle(toggle_id, value);
    return module_info(index);
}

Result<ModuleInfo> ModuleHost::set_choice(std::string_view id, const std::string& choice_id, const std::string& value) {
    std::size_t index = TRY(find(id));
    const ModuleManifest& manifest = manifest_of(index);
    const ChoiceSpec* choice = manifest.find_choice(choice_id);
    if (!choice) return Message("error.module.unknown_toggle").with("id", id).with("toggle", choice_id);
    // A value is accepted if it is a listed option or if the module accepts it as an extra value.
    if (!choice->has_option(value) && !entries_[index].module->accepts_choice_value(choice_id, value))
        return Message("error.module.bad_choice").with("id", id).with("choice", choice_id).with("value", value);
    settings_.module_entry(manifest.id).choices[choice_id] = value;
    TRY(save_settings());
    if (entries_[index].status.is(ModuleStatus::Kind::running)) entries_[index].module->on_choice(choice_id, value);
    return module_info(index);
}

// Null when nothing is stored for the module. The pointer points into settings_.modules.
const ModuleConfig* ModuleHost::module_config(std::size_t index) const {
    auto it = settings_.modules.find(manifest_of(index).id);
    return it == settings_.modules.end() ? nullptr : &it->second;
}

// Precedence: always_on, then the stored enabled value, then the manifest default.
bool ModuleHost::is_enabled(std::size_t index) const {
    const ModuleManifest& manifest = manifest_of(index);
    if (manifest.always_on) return true;
    const ModuleConfig* config = module_config(index);
    if (config && config->enabled) return *config->enabled;
    return manifest.default_enabled;
}

// Only toggles that the manifest declares appear. Stored values for undeclared ids are ignored.
std::map<std::string, bool> ModuleHost::effective_toggles(std::size_t index) const {
    const ModuleConfig* config = module_config(index);
    std::map<std::string, bool> out;
    for (const auto& toggle : manifest_of(index).toggles) {
        bool value = toggle.default_value;
        if (config) {
            auto it = config->toggles.find(toggle.id);
            if (it != config->toggles.end()) value = it->second;
        }
        out[toggle.id] = value;
    }
    return out;
}

// Falls back to the default when nothing is stored, or when the stored value is neither an option
// nor accepted by the module.
std::string ModuleHost::effective_choice(std::size_t index, const ChoiceSpec& choice) const {
    const ModuleConfig* config = module_config(index);
    if (!config) return choice.default_value;
    auto it = config->choices.find(choice.id);
    if (it == config->choices.end()) return choice.default_value;
    if (choice.has_option(it->second)) return it->second;
    if (entries_[index].module->accepts_choice_value(choice.id, it->second)) return it->second;
    return choice.default_value;
}

std::map<std::string, std::string> ModuleHost::effective_choices(std::size_t index) const {
    std::map<std::string, std::string> out;
    for (const auto& choice : manifest_of(index).choices) out[choice.id] = effective_choice(index, choice);
    return out;
}

ModuleInfo ModuleHost::module_info(std::size_t index) const {
    return ModuleInfo{manifest_of(index), is_enabled(index), entries_[index].status, effective_toggles(index),
                      effective_choices(index)};
}

std::vector<ModuleInfo> ModuleHost::module_infos() const {
    std::vector<ModuleInfo> out;
    out.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) out.push_back(module_info(i));
    return out;
}

// Opening starts each enabled module; start does nothing for one already running. Closing stops
// only running modules that are not resident, so resident ones keep running.
void ModuleHost::set_window_open(bool open) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (open) {
            if (is_enabled(i)) start(i);
        } else if (!manifest_of(i).resident && entries_[i].status.is(ModuleStatus::Kind::running)) {
            stop(i);
        }
    }
}

std::string settings_slug(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // For example, "Dark-Mode X" gives "dark_mode_x". Non-ASCII bytes are kept unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '-' || c == ' ') c = '_';
    }
    return out;
}

std::map<std::string, std::string> ModuleHost::settings_snapshot() const {
    std::map<std::string, std::string> out;
    // Unset values are sent as "none" and "system".
    out["app.mode"] = settings_.mode ? std::string(to_string(*settings_.mode)) : "none";
    out["app.language"] = settings_.language ? settings_slug(*settings_.language) : "system";
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // Unsupported modules add no keys at all, not even their permission key.
        if (entries_[i].status.is(ModuleStatus::Kind::unsupported)) continue;
        const ModuleManifest& manifest = manifest_of(i);
        std::string module_slug = settings_slug(manifest.id);
        out["module." + module_slug] = is_enabled(i) ? "on" : "off";
        for (const auto& [choice_id, value] : effective_choices(i)) {
            const ChoiceSpec* choice = manifest.find_choice(choice_id);
            // A value that is not a listed option, such as one the module accepted on its own, is
            // sent only as "custom".
            out["choice." + module_slug + "." + settings_slug(choice_id)] =
                choice && choice->has_option(value) ? settings_slug(value) : "custom";
        }
        if (manifest.requires_permission) {
            bool granted = provider_->permission_state(*manifest.requires_permission) == PermissionState::granted;
            out["permission." + std::string(to_string(*manifest.requires_permission))] =
                granted ? "granted" : "not_granted";
        }
    }
    return out;
}

}  // namespace brisklet
