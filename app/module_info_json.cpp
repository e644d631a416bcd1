#include "app/module_info_json.h"

namespace brisklet::app {
namespace {

void write_string(std::string_view text, std::string& out) {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

void write_bool(bool value, std::string& out) { out += value ? "true" : "false"; }

// Writes `"name":` with a leading comma unless it is the first member.
void member(std::string_view name, bool first, std::string& out) {
    if (!first) out += ',';
    write_string(name, out);
    out += ':';
}

void write_message(const Message& message, std::string& out) {
    out += '{';
    member("key", true, out);
    write_string(message.key(), out);
    if (!message.params().empty()) {
        member("params", false, out);
        out += '{';
        bool first = true;
        for (const auto& [name, value] : message.params()) {
            member(name, first, out);
            write_string(value, out);
            first = false;
        }
        out += '}';
    }
    out += '}';
}

void write_toggles(const std::vector<ToggleSpec>& toggles, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < toggles.size(); ++i) {
        if (i) out += ',';
        out += '{';
        member("id", true, out), write_string(toggles[i].id, out);
        member("label_key", false, out), write_string(toggles[i].label_key, out);
        member("default", false, out), write_bool(toggles[i].default_value, out);
        out += '}';
    }
    out += ']';
}

void write_choices(const std::vector<ChoiceSpec>& choices, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const ChoiceSpec& c = choices[i];
        if (i) out += ',';
        out += '{';
        member("id", true, out), write_string(c.id, out);
        member("label_key", false, out), write_string(c.label_key, out);
        member("options", false, out);
        out += '[';
        for (std::size_t k = 0; k < c.options.size(); ++k) {
            const ChoiceOption& o = c.options[k];
            if (k) out += ',';
            out += '{';
            member("value", true, out), write_string(o.value, out);
            member("label_key", false, out), write_string(o.label_key, out);
            if (o.image) member("image", false, out), write_string(*o.image, out);
            out += '}';
        }
        out += ']';
        member("default", false, out), write_string(c.default_value, out);
        out += '}';
    }
    out += ']';
}

void write_actions(const std::vector<ActionSpec>& actions, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const ActionSpec& a = actions[i];
        if (i) out += ',';
        out += '{';
        member("id", true, out), write_string(a.id, out);
        member("label_key", false, out), write_string(a.label_key, out);
        if (a.confirm_key) member("confirm_key", false, out), write_string(*a.confirm_key, out);
        if (a.shows_result) member("shows_result", false, out), write_bool(true, out);
        out += '}';
    }
    out += ']';
}

void write_manifest(const ModuleManifest& m, std::string& out) {
    out += '{';
    member("id", true, out), write_string(m.id, out);
    member("name_key", false, out), write_string(m.name_key, out);
    member("description_key", false, out), write_string(m.description_key, out);
    member("platforms", false, out);
    out += '[';
    for (std::size_t i = 0; i < m.platforms.size(); ++i) {
        if (i) out += ',';
        write_platform_json(m.platforms[i], out);
    }
    out += ']';
    member("group", false, out), write_string(to_string(m.group), out);
    member("default_enabled", false, out), write_bool(m.default_enabled, out);
    member("requires_permission", false, out);
    if (m.requires_permission) write_permission_json(*m.requires_permission, out);
    else out += "null";
    member("resident", false, out), write_bool(m.resident, out);
    member("toggles", false, out), write_toggles(m.toggles, out);
    member("choices", false, out), write_choices(m.choices, out);
    member("actions", false, out), write_actions(m.actions, out);
    member("always_on", false, out), write_bool(m.always_on, out);
    out += '}';
}

void write_status(const ModuleStatus& status, std::string& out) {
    out += '{';
    member("kind", true, out);
    write_string(status.name(), out);
    if (status.is(ModuleStatus::Kind::needs_permission) && status.permission) {
        member("permission", false, out);
        write_permission_json(*status.permission, out);
    }
    if (status.is(ModuleStatus::Kind::failed) && status.error) {
        member("error", false, out);
        write_message(*status.error, out);
    }
    out += '}';
}

}  // namespace

void write_platform_json(Platform platform, std::string& out) { write_string(to_string(platform), out); }

void write_permission_json(Permission permission, std::string& out) { write_string(to_string(permission), out); }

void write_module_info_json(const ModuleInfo& info, std::string& out) {
    out += '{';
    member("manifest", true, out), write_manifest(info.manifest, out);
    member("enabled", false, out), write_bool(info.enabled, out);
    member("status", false, out), write_status(info.status, out);
    member("toggles", false, out);
    out += '{';
    bool first = true;
    for (const auto& [id, value] : info.toggles) {
        member(id, first, out), write_bool(value, out);
        first = false;
    }
    out += '}';
    member("choices", false, out);
    out += '{';
    first = true;
    for (const auto& [id, value] : info.choices) {
        member(id, first, out), write_string(value, out);
        first = false;
    }
    out += "}}";
}

std::string module_info_json(const ModuleInfo& info) {
    std::string out;
    write_module_info_json(info, out);
    return out;
}

std::string module_infos_json(const std::vector<ModuleInfo>& infos) {
    std::string out = "[";
    for (std::size_t i = 0; i < infos.size(); ++i) {
        if (i) out += ',';
        write_module_info_json(infos[i], out);
    }
    out += ']';
    return out;
}

}  // namespace brisklet::app
