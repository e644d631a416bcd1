/*
 * Turns a module's information into ordered JSON for the pages. module_info_json nests the
 * manifest, the enabled flag, the status and the current toggle and choice values, and
 * module_infos_json puts one such object per module into an array. Each helper builds one part,
 * and because OrderedJson keeps members in insertion order, the order of the assignments here is
 * the order the pages receive. Optional members are left out when unset, except
 * requires_permission, which is written as null.
 */
#include "app/module_info_json.h"

namespace brisklet::app {
namespace {

OrderedJson message_json(const Message& message) {
    OrderedJson out = OrderedJson::object();
    out["key"] = message.key();
    // A message without parameters gets no params member at all, rather than an empty object.
    if (message.params().empty()) return out;
    // The assignment returns the stored member itself, so the loop writes the names straight into
    // out.
    OrderedJson& params = out["params"] = OrderedJson::object();
    for (const auto& [name, value] : message.params()) params[name] = value;
    return out;
}

OrderedJson toggles_json(const std::vector<ToggleSpec>& toggles) {
    OrderedJson out = OrderedJson::array();
    for (const ToggleSpec& t : toggles) out.push_back({{"id", t.id}, {"label_key", t.label_key}, {"default", t.default_value}});
    return out;
}

OrderedJson choices_json(const std::vector<ChoiceSpec>& choices) {
    OrderedJson out = OrderedJson::array();
    for (const ChoiceSpec& c : choices) {
        OrderedJson options = OrderedJson::array();
        for (const ChoiceOption& o : c.options) {
            OrderedJson option = {{"value", o.value}, {"label_key", o.label_key}};
            // Only options with an image carry that member.
            if (o.image) option["image"] = *o.image;
            options.push_back(std::move(option));
        }
        out.push_back({{"id", c.id}, {"label_key", c.label_key}, {"options", std::move(options)}, {"default", c.default_value}});
    }
    return out;
}

OrderedJson actions_json(const std::vector<ActionSpec>& actions) {
    OrderedJson out = OrderedJson::array();
    for (const ActionSpec& a : actions) {
        OrderedJson action = {{"id", a.id}, {"label_key", a.label_key}};
        if (a.confirm_key) action["confirm_key"] = *a.confirm_key;
        // A false shows_result is left out rather than written.
        if (a.shows_result) action["shows_result"] = true;
        out.push_back(std::move(action));
    }
    return out;
}

OrderedJson manifest_json(const ModuleManifest& m) {
    OrderedJson platforms = OrderedJson::array();
    for (const Platform p : m.platforms) platforms.push_back(to_string(p));
    OrderedJson out = OrderedJson::object();
    out["id"] = m.id;
    out["name_key"] = m.name_key;
    out["description_key"] = m.description_key;
    out["platforms"] = std::move(platforms);
    out["group"] = to_string(m.group);
    out["default_enabled"] = m.default_enabled;
    // Unlike the optional option and action members, this key is always present, with null when no
    // permission is required.
    out["requires_permission"] = m.requires_permission ? OrderedJson(to_string(*m.requires_permission)) : nullptr;
    out["resident"] = m.resident;
    out["toggles"] = toggles_json(m.toggles);
    out["choices"] = choices_json(m.choices);
    out["actions"] = actions_json(m.actions);
    out["always_on"] = m.always_on;
    return out;
}

OrderedJson status_json(const ModuleStatus& status) {
    OrderedJson out = OrderedJson::object();
    out["kind"] = status.name();
    // The permission is written only for needs_permission and the error only for failed, so a
    // value set under another kind is dropped.
    if (status.is(ModuleStatus::Kind::needs_permission) && status.permission)
        out["permission"] = to_string(*status.permission);
    if (status.is(ModuleStatus::Kind::failed) && status.error) out["error"] = message_json(*status.error);
    return out;
}

}  // namespace

OrderedJson module_info_json(const ModuleInfo& info) {
    // Keyed by id, in the order info's containers iterate.
    OrderedJson toggles = OrderedJson::object();
    for (const auto& [id, value] : info.toggles) toggles[id] = value;
    OrderedJson choices = OrderedJson::object();
    for (const auto& [id, value] : info.choices) choices[id] = value;
    OrderedJson out = OrderedJson::object();
    out["manifest"] = manifest_json(info.manifest);
    out["enabled"] = info.enabled;
    out["status"] = status_json(info.status);
    out["toggles"] = std::move(toggles);
    out["choices"] = std::move(choices);
    return out;
}

OrderedJson module_infos_json(const std::vector<ModuleInfo>& infos) {
    OrderedJson out = OrderedJson::array();
    for (const ModuleInfo& info : infos) out.push_back(module_info_json(info));
    return out;
}

}  // namespace brisklet::app
