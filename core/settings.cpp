/*
 * Reads and writes the TOML settings file. from_toml parses with toml++, and read_document checks
 * each known key against its expected type, returning an error.config.parse Message that names the
 * first breach; keys it never looks up are ignored. to_toml writes the reverse by hand, quoting
 * strings and keys where TOML needs it. load and save wrap these with file access: load falls back
 * to defaults for a missing or unparsable file, and save writes the whole text through
 * platform::write_file_atomically.
 */
#include "core/settings.h"

#include <cstdio>
#include <system_error>

#include <toml++/toml.h>

#include "core/text.h"
#include "platform/file_io.h"

namespace brisklet {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kMaxU32 = 4294967295LL;

Message layout_error(std::string detail) { return Message("error.config.parse").with_value("detail", std::move(detail)); }

// The value is read as a 64-bit integer and range-checked, so -1 and 4294967296 are both refused
// rather than wrapped; a float such as 1.0 fails is_integer.
Result<std::uint32_t> read_u32(const toml::node& node, std::string_view name) {
    auto v = node.value<std::int64_t>();
    if (!node.is_integer() || !v || *v < 0 || *v > kMaxU32)
        return layout_error(std::string(name) + " must be an integer from 0 to 4294967295");
    return static_cast<std::uint32_t>(*v);
}

Result<std::string> read_string(const toml::node& node, std::string_view name) {
    if (!node.is_string()) return layout_error(std::string(name) + " must be a string");
    return std::string(*node.value<std::string_view>());
}

Result<ModuleConfig> read_module(const toml::node& node, const std::string& id) {
    const toml::table* table = node.as_table();
    if (!table) return layout_error("modules." + id + " must be a table");
    ModuleConfig config;
    // Each sub-key is optional; a missing one keeps the ModuleConfig default, with enabled unset
    // and both maps empty.
    if (const toml::node* enabled = table->get("enabled")) {
        if (!enabled->is_boolean()) return layout_error("modules." + id + ".enabled must be a boolean");
        config.enabled = *enabled->value<bool>();
    }
    if (const toml::node* toggles = table->get("toggles")) {
        const toml::table* t = toggles->as_table();
        if (!t) return layout_error("modules." + id + ".toggles must be a table");
        for (const auto& [key, value] : *t) {
            // The error text names only the toggle key, not its module.
            if (!value.is_boolean()) return layout_error("toggle " + std::string(key.str()) + " must be a boolean");
            config.toggles[std::string(key.str())] = *value.value<bool>();
        }
    }
    if (const toml::node* choices = table->get("choices")) {
        const toml::table* t = choices->as_table();
        if (!t) return layout_error("modules." + id + ".choices must be a table");
        for (const auto& [key, value] : *t) {
            if (!value.is_string()) return layout_error("choice " + std::string(key.str()) + " must be a string");
            config.choices[std::string(key.str())] = std::string(*value.value<std::string_view>());
        }
    }
    return config;
}

Result<Settings> read_document(const toml::table& doc) {
    Settings s;
    const toml::node* version = doc.get("schema_version");
    // schema_version is the one required key, so an empty document is a parse error; a missing
    // file is handled earlier, in load.
    if (!version) return layout_error("schema_version is missing");
    s.schema_version = TRY(read_u32(*version, "schema_version"));
    if (const toml::node* n = doc.get("language")) s.language = TRY(read_string(*n, "language"));
    if (const toml::node* n = doc.get("mode")) {
        auto text = TRY(read_string(*n, "mode"));
        if (text == "companion") s.mode = Mode::companion;
        else if (text == "pro") s.mode = Mode::pro;
        else return layout_error("mode must be \"companion\" or \"pro\"");
    }
    if (const toml::node* n = doc.get("notice_version")) s.notice_version = TRY(read_u32(*n, "notice_version"));
    if (const toml::node* n = doc.get("modules")) {
        const toml::table* modules = n->as_table();
        if (!modules) return layout_error("modules must be a table");
        // Each entry under [modules] must itself be a table, and the first bad module ends the
        // read.
        for (const auto& [key, value] : *modules) {
            std::string id(key.str());
            s.modules[id] = TRY(read_module(value, id));
        }
    }
    return s;
}

void append_toml_string(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void append_key(std::string& out, std::string_view key) {
    // Only nonempty keys made of letters, digits, _ and - are written bare; anything else is
    // quoted, so a module id like a.b stays one key instead of becoming a dotted path.
    bool bare = !key.empty();
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            bare = false;
    if (bare) out += key;
    else append_toml_string(out, key);
}

Message write_error(const fs::path& path, std::string detail) {
    Message m("error.config.write");
    // The path is left out of the Message when the platform error carried none.
    if (!path.empty()) m.with("path", path.string());
    return std::move(m).with_value("detail", std::move(detail));
}

}  // namespace

std::string_view to_string(Mode mode) { return mode == Mode::companion ? "companion" : "pro"; }

ModuleConfig& Settings::module_entry(const std::string& id) { return modules[id]; }

std::string Settings::to_toml() const {
    // Top-level keys are written before any table header, since in TOML a key written after
    // [modules] would belong to that table.
    std::string out = "schema_version = " + std::to_string(schema_version) + "\n";
    if (language) {
        out += "language = ";
        append_toml_string(out, *language);
        out += "\n";
    }
    if (mode) out += "mode = \"" + std::string(to_string(*mode)) + "\"\n";
    if (notice_version) out += "notice_version = " + std::to_string(*notice_version) + "\n";
    // The [modules] header is written even when there are no modules, and ids come out in the
    // map's sorted order.
    out += "\n[modules]\n";
    for (const auto& [id, config] : modules) {
        std::string header = "modules.";
        append_key(header, id);
        out += "\n[" + header + "]\n";
        // An unset enabled writes no line, so it reads back unset rather than false.
        if (config.enabled) out += std::string("enabled = ") + (*config.enabled ? "true" : "false") + "\n";
        if (!config.toggles.empty()) {
            out += "\n[" + header + ".toggles]\n";
            for (const auto& [key, value] : config.toggles) {
                append_key(out, key);
                out += value ? " = true\n" : " = false\n";
            }
        }
        if (!config.choices.empty()) {
            out += "\n[" + header + ".choices]\n";
            for (const auto& [key, value] : config.choices) {
                append_key(out, key);
                out += " = ";
                append_toml_string(out, value);
                out += "\n";
            }
        }
    }
    return out;
}

Result<Settings> Settings::from_toml(std::string_view text) {
    try {
        // toml::parse reports bad syntax by throwing parse_error; the general catch turns any
        // other exception during parsing or reading into a parse Message as well.
        toml::table doc = toml::parse(text);
        return read_document(doc);
    } catch (const toml::parse_error& e) {
        return layout_error(std::string(e.description()));
    } catch (const std::exception& e) {
        return layout_error(e.what());
    }
}

Result<Settings> Settings::load(const fs::path& path) {
    auto read = platform::read_file_checked(path);
    // Only ENOENT means defaults; any other read failure is returned as error.config.read with the
    // platform's text.
    if (!read.ok() && read.error().code == ENOENT) return Settings{};
    if (!read.ok())
        return Message("error.config.read").with("path", path.string()).with_value("detail", read.take_error().text);
    // UTF-8 is checked before parsing, so bad bytes give a read error and the file is not moved
    // aside.
    if (!is_valid_utf8(*read))
        return Message("error.config.read")
            .with("path", path.string())
            .with("detail", "stream did not contain valid UTF-8");
    auto parsed = from_toml(*read);
    if (parsed.ok()) return parsed;

    // replace_extension swaps .toml for .toml.broken, so config.toml becomes config.toml.broken.
    // Defaults come back only once the file is out of the way; a failed rename is reported
    // instead.
    fs::path broken = path;
    broken.replace_extension("toml.broken");
    std::error_code ec;
    fs::rename(path, broken, ec);
    if (ec) return Message("error.config.read").with("path", path.string()).with_value("detail", ec.message());
    return Settings{};
}

Status Settings::save(const fs::path& path, const Settings& settings) {
    // A bare file name has no parent folder to create.
    if (path.has_parent_path()) {
        auto made = platform::create_folders(path.parent_path());
        if (!made.ok()) return write_error(made.error().path, made.error().text);
    }
    auto written = platform::write_file_atomically(path, settings.to_toml());
    if (!written.ok()) return write_error(written.error().path, written.error().text);
    return {};
}

}  // namespace brisklet
