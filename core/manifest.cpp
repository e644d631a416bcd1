/*
 * Reads manifest texts into ModuleManifest records, checks them, and writes them back as JSON for
 * the pages. from_json parses the text with source positions and walks it with JsonRecordReader
 * through read_manifest and the per-entry readers. Any parse or read error is folded into
 * "error.manifest.invalid_json", and validate runs after that. Reading and writing share the three
 * name tables: a name's index is its enum value, so each table must list its names in the enum's
 * declaration order.
 */
#include "core/manifest.h"

#include <set>

namespace brisklet {

namespace {

// These tables are indexed directly by to_string, enum_at and platform_from_string.
const std::vector<std::string_view> kPlatforms = {"windows", "macos"};
const std::vector<std::string_view> kGroups = {"disk", "companion", "security", "other"};
const std::vector<std::string_view> kPermissions = {"elevated", "full_disk_access", "privileged_helper"};

// Maps a name to the enum at its table index, so "security" in kGroups is index 2, which is
// ModuleGroup::security. An unlisted name gives the first enumerator, but callers pass only names
// that optional_enum has already accepted from the same table.
template <class E>
E enum_at(const std::vector<std::string_view>& names, std::string_view s) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == s) return static_cast<E>(i);
    return static_cast<E>(0);
}

// TRY returns at the first failing read, so only the first bad member of a record is reported.
Result<ToggleSpec> read_toggle(const JsonRecordReader& r) {
    TRY(r.expect_object("struct ToggleSpec"));
    ToggleSpec t;
    t.id = TRY(r.required_string("id"));
    t.label_key = TRY(r.required_string("label_key"));
    t.default_value = TRY(r.required_bool("default"));
    return t;
}

Result<ChoiceOption> read_option(const JsonRecordReader& r) {
    TRY(r.expect_object("struct ChoiceOption"));
    ChoiceOption o;
    o.value = TRY(r.required_string("value"));
    o.label_key = TRY(r.required_string("label_key"));
    o.image = TRY(r.optional_string("image"));
    return o;
}

Result<ChoiceSpec> read_choice(const JsonRecordReader& r) {
    TRY(r.expect_object("struct ChoiceSpec"));
    ChoiceSpec c;
    c.id = TRY(r.required_string("id"));
    c.label_key = TRY(r.required_string("label_key"));
    // "options" must be present but may be an empty array. Whether "default" names one of the
    // options is left to validate.
    auto options = TRY(r.array_of("options", true));
    for (const auto& o : options) c.options.push_back(TRY(read_option(o)));
    c.default_value = TRY(r.required_string("default"));
    return c;
}

Result<ActionSpec> read_action(const JsonRecordReader& r) {
    TRY(r.expect_object("struct ActionSpec"));
    ActionSpec a;
    a.id = TRY(r.required_string("id"));
    a.label_key = TRY(r.required_string("label_key"));
    a.confirm_key = TRY(r.optional_string("confirm_key"));
    a.shows_result = TRY(r.bool_or("shows_result", false));
    return a;
}

// An absent array leaves out unchanged. The first failing element stops the read and returns its
// error.
template <class T, class F>
Status read_list(const JsonRecordReader& r, std::string_view name, std::vector<T>& out, F read_one) {
    auto items = TRY(r.array_of(name, false));
    for (const auto& item : items) out.push_back(TRY(read_one(item)));
    return {};
}

Result<ModuleManifest> read_manifest(const JsonRecordReader& r) {
    TRY(r.expect_object("struct ModuleManifest"));
    ModuleManifest m;
    m.id = TRY(r.required_string("id"));
    m.name_key = TRY(r.required_string("name_key"));
    m.description_key = TRY(r.required_string("description_key"));
    // Each platform is matched by hand through platform_from_string, so an unknown name gets its
    // own "unknown variant" text. An empty array passes here and is refused later by validate as
    // no_platforms.
    auto platforms = TRY(r.array_of("platforms", true));
    for (const auto& p : platforms) {
        if (!p.value().is_string())
            return p.error("invalid type: " + describe_json_value(p.value()) + ", expected a string");
        auto name = p.value().get<std::string>();
        auto platform = platform_from_string(name);
        if (!platform) return p.error("unknown variant `" + name + "`, expected `windows` or `macos`");
        m.platforms.push_back(*platform);
    }
    auto group = TRY(r.optional_enum("group", kGroups));
    // A group given as null is refused here, while an absent group falls back to
    // ModuleGroup::other. With the root pointer "", the error points at "/group".
    if (const Json* g = TRY(r.member("group")); g && g->is_null())
        return r.error_at(r.pointer() + "/group", "invalid type: null, expected a string");
    m.group = group ? enum_at<ModuleGroup>(kGroups, *group) : ModuleGroup::other;
    m.default_enabled = TRY(r.required_bool("default_enabled"));
    // An absent permission leaves requires_permission empty, with no fallback value.
    auto permission = TRY(r.optional_enum("requires_permission", kPermissions));
    if (permission) m.requires_permission = enum_at<Permission>(kPermissions, *permission);
    m.resident = TRY(r.bool_or("resident", false));
    TRY(read_list(r, "toggles", m.toggles, read_toggle));
    TRY(read_list(r, "choices", m.choices, read_choice));
    TRY(read_list(r, "actions", m.actions, read_action));
    m.always_on = TRY(r.bool_or("always_on", false));
    return m;
}

// An id is one or more lower-case ASCII letters, digits, '_' or '.'. For example, "disk.cleanup"
// passes, while "Disk" or "" fails.
bool valid_id(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// An absent optional text is written as JSON null, which optional_string reads back as absent.
Json optional_text(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

std::string_view to_string(Platform p) { return kPlatforms[static_cast<std::size_t>(p)]; }
std::string_view to_string(ModuleGroup g) { return kGroups[static_cast<std::size_t>(g)]; }
std::string_view to_string(Permission p) { return kPermissions[static_cast<std::size_t>(p)]; }

// Unlike enum_at, an unknown name gives nullopt, so read_manifest can report it.
std::optional<Platform> platform_from_string(std::string_view s) {
    for (std::size_t i = 0; i < kPlatforms.size(); ++i)
        if (kPlatforms[i] == s) return static_cast<Platform>(i);
    return std::nullopt;
}

bool ChoiceSpec::has_option(std::string_view value) const {
    for (const auto& o : options)
        if (o.value == value) return true;
    return false;
}

// Parse and read errors keep only their detail, under the manifest's own key. validate's Messages
// are returned unchanged.
Result<ModuleManifest> ModuleManifest::from_json(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed.ok())
        return Message("error.manifest.invalid_json").with("detail", *parsed.error().param("detail"));
    JsonRecordReader reader(parsed->value, &parsed->source, "");
    auto manifest = read_manifest(reader);
    if (!manifest.ok())
        return Message("error.manifest.invalid_json").with("detail", *manifest.error().param("detail"));
    TRY(validate(*manifest));
    return manifest;
}

Status ModuleManifest::validate(const ModuleManifest& m) {
    if (!valid_id(m.id)) return Message("error.manifest.bad_id").with("id", m.id);
    if (m.platforms.empty()) return Message("error.manifest.no_platforms").with("id", m.id);
    // Toggle ids and choice ids go into one set, so a choice may not reuse a toggle's id. Either
    // clash is reported as duplicate_toggle, with the repeated id as "toggle".
    std::set<std::string_view> seen;
    for (const auto& t : m.toggles)
        if (!seen.insert(t.id).second)
            return Message("error.manifest.duplicate_toggle").with("id", m.id).with("toggle", t.id);
    for (const auto& c : m.choices)
        if (!seen.insert(c.id).second)
            return Message("error.manifest.duplicate_toggle").with("id", m.id).with("toggle", c.id);
    // A choice with no options always fails this check, because its default can match nothing.
    for (const auto& c : m.choices)
        if (!c.has_option(c.default_value))
            return Message("error.manifest.bad_default").with("id", m.id).with("choice", c.id);
    return {};
}

bool ModuleManifest::supports(Platform p) const {
    for (auto q : platforms)
        if (q == p) return true;
    return false;
}

const ToggleSpec* ModuleManifest::find_toggle(std::string_view toggle_id) const {
    for (const auto& t : toggles)
        if (t.id == toggle_id) return &t;
    return nullptr;
}

const ChoiceSpec* ModuleManifest::find_choice(std::string_view choice_id) const {
    for (const auto& c : choices)
        if (c.id == choice_id) return &c;
    return nullptr;
}

// Writes every member using the table names, including empty arrays, null for absent optional
// texts, and the group even when it is the fallback. The output therefore has the member names
// that from_json reads.
Json ModuleManifest::to_json() const {
    Json j = Json::object();
    j["id"] = id;
    j["name_key"] = name_key;
    j["description_key"] = description_key;
    j["platforms"] = Json::array();
    for (auto p : platforms) j["platforms"].push_back(to_string(p));
    j["group"] = to_string(group);
    j["default_enabled"] = default_enabled;
    j["requires_permission"] = requires_permission ? Json(to_string(*requires_permission)) : Json(nullptr);
    j["resident"] = resident;
    j["toggles"] = Json::array();
    for (const auto& t : toggles)
        j["toggles"].push_back({{"id", t.id}, {"label_key", t.label_key}, {"default", t.default_value}});
    j["choices"] = Json::array();
    for (const auto& c : choices) {
        Json options = Json::array();
        for (const auto& o : c.options)
            options.push_back({{"value", o.value}, {"label_key", o.label_key}, {"image", optional_text(o.image)}});
        j["choices"].push_back(
            {{"id", c.id}, {"label_key", c.label_key}, {"options", std::move(options)}, {"default", c.default_value}});
    }
    j["actions"] = Json::array();
    for (const auto& a : actions)
        j["actions"].push_back({{"id", a.id},
                                {"label_key", a.label_key},
                                {"confirm_key", optional_text(a.confirm_key)},
                                {"shows_result", a.shows_result}});
    j["always_on"] = always_on;
    return j;
}

}  // namespace brisklet
