#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.h"
#include "core/result.h"

namespace brisklet {

enum class Platform { windows, macos };
enum class ModuleGroup { disk, companion, security, other };
enum class Permission { elevated, full_disk_access, privileged_helper };

std::string_view to_string(Platform p);
std::string_view to_string(ModuleGroup g);
std::string_view to_string(Permission p);
std::optional<Platform> platform_from_string(std::string_view s);

struct ToggleSpec {
    std::string id;
    std::string label_key;
    bool default_value = false;  // "default" in JSON
    bool operator==(const ToggleSpec&) const = default;
};

struct ChoiceOption {
    std::string value;
    std::string label_key;
    std::optional<std::string> image;
    bool operator==(const ChoiceOption&) const = default;
};

struct ChoiceSpec {
    std::string id;
    std::string label_key;
    std::vector<ChoiceOption> options;
    std::string default_value;  // "default" in JSON
    bool operator==(const ChoiceSpec&) const = default;

    bool has_option(std::string_view value) const;
};

struct ActionSpec {
    std::string id;
    std::string label_key;
    std::optional<std::string> confirm_key;
    bool shows_result = false;
    bool operator==(const ActionSpec&) const = default;
};

// A module's identity and settings schema, read from JSON embedded in the program.
struct ModuleManifest {
    std::string id;
    std::string name_key;
    std::string description_key;
    std::vector<Platform> platforms;
    ModuleGroup group = ModuleGroup::other;
    bool default_enabled = false;
    std::optional<Permission> requires_permission;
    bool resident = false;
    std::vector<ToggleSpec> toggles;
    std::vector<ChoiceSpec> choices;
    std::vector<ActionSpec> actions;
    bool always_on = false;

    bool operator==(const ModuleManifest&) const = default;

    // Reads and checks one manifest text: "error.manifest.invalid_json" {detail} or a check's Message.
    static Result<ModuleManifest> from_json(std::string_view text);
    // The checks, in order: bad_id, no_platforms, duplicate_toggle, bad_default.
    static Status validate(const ModuleManifest& manifest);

    bool supports(Platform p) const;
    const ToggleSpec* find_toggle(std::string_view toggle_id) const;
    const ChoiceSpec* find_choice(std::string_view choice_id) const;

    // The manifest as the pages see it: the same member names and values as the text.
    Json to_json() const;
};

}  // namespace brisklet
