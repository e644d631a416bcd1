#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/result.h"

namespace brisklet {

enum class Mode { companion, pro };

std::string_view to_string(Mode mode);

// One module's stored settings.
struct ModuleConfig {
    std::optional<bool> enabled;
    std::map<std::string, bool> toggles;
    std::map<std::string, std::string> choices;
    bool operator==(const ModuleConfig&) const = default;
};

// The contents of "config.toml".
struct Settings {
    std::uint32_t schema_version = 1;
    std::optional<std::string> language;
    std::optional<Mode> mode;
    std::optional<std::uint32_t> notice_version;
    std::map<std::string, ModuleConfig> modules;

    bool operator==(const Settings&) const = default;

    // Missing file: defaults, nothing written. Unreadable or not UTF-8: "error.config.read".
    // Not a valid settings document: moved aside to "config.toml.broken", defaults.
    static Result<Settings> load(const std::filesystem::path& path);
    // Writes the file whole through a temporary sibling and a rename: "error.config.write" on failure.
    static Status save(const std::filesystem::path& path, const Settings& settings);

    // The stored config of a module, created empty when missing.
    ModuleConfig& module_entry(const std::string& id);

    // The TOML text of these settings, and the reverse (a Message on any breach of the layout).
    std::string to_toml() const;
    static Result<Settings> from_toml(std::string_view text);
};

}  // namespace brisklet
