/*
 * Splits desktop-entry Exec values and shell-style lines into argument words, and reads a key-file
 * group, through GLib's key-file and shell parsers. A UTF-8 Exec value is unescaped by a key file
 * and any other value by unescape_bytes; both are then split by g_shell_parse_argv. Nothing
 * answered means the input was refused, and an empty list means it was blank.
 */
#include "platform/desktop_exec.h"

#include <glib.h>

namespace brisklet::platform {

namespace {

// The key file's unescaping, for a value that is not UTF-8 (which the key file refuses to hand
// out as a string): an unknown escape stays as written, as it does there.
std::string unescape_bytes(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the end is dropped; for example "a\sb\q\" becomes "a b\q".
        if (value[i] != '\\' || i + 1 >= value.size()) {
            if (value[i] != '\\') out += value[i];
            continue;
        }
        const char c = value[++i];
        if (c == 's') out += ' ';
        else if (c == 'n') out += '\n';
        else if (c == 't') out += '\t';
        else if (c == 'r') out += '\r';
        else if (c == '\\') out += '\\';
        else {
            out += '\\';
            out += c;
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> desktop_exec_argv(std::string_view value) {
    // An embedded NUL is refused, because the C-string calls below would cut the value there.
    if (value.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string raw(value);
    std::string text;
    if (g_utf8_validate(raw.data(), static_cast<gssize>(raw.size()), nullptr)) {
        GKeyFile* file = g_key_file_new();
        g_key_file_set_value(file, "Desktop Entry", "Exec", raw.c_str());
        // A value with an unknown escape is still handed out (the escape kept), as the desktop reads it.
        gchar* string = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        g_key_file_free(file);
        if (!string) return std::nullopt;
        text = string;
        g_free(string);
    } else {
        text = unescape_bytes(value);
    }
    // Blank text answers an empty list, since g_shell_parse_argv reports an empty string as an
    // error.
    if (text.find_first_not_of(" \t\n") == std::string::npos) return std::vector<std::string>{};
    gint argc = 0;
    gchar** argv = nullptr;
    // A parse failure, such as an unclosed quote, answers nothing.
    if (!g_shell_parse_argv(text.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

std::optional<std::vector<std::pair<std::string, std::string>>> key_file_group(std::string_view text, std::string_view group) {
    GKeyFile* file = g_key_file_new();
    const std::string name(group);
    std::optional<std::vector<std::pair<std::string, std::string>>> out;
    // Text that does not parse answers nothing. A missing group answers an empty list, and values
    // stay raw, with their escapes unexpanded.
    if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
        out.emplace();
        gsize count = 0;
        gchar** keys = g_key_file_get_keys(file, name.c_str(), &count, nullptr);
        for (gsize i = 0; keys && i < count; ++i) {
            gchar* value = g_key_file_get_value(file, name.c_str(), keys[i], nullptr);
            if (value) out->emplace_back(keys[i], value);
            g_free(value);
        }
        g_strfreev(keys);
    }
    g_key_file_free(file);
    return out;
}

std::optional<std::vector<std::string>> shell_words(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string line(text);
    // Blank text is answered here for the same reason as in desktop_exec_argv.
    if (line.find_first_not_of(" \t\n") == std::string::npos) return std::vector<std::string>{};
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(line.c_str(), &argc, &argv, nullptr)) return std::nullopt;
    std::vector<std::string> out(argv, argv + argc);
    g_strfreev(argv);
    return out;
}

}  // namespace brisklet::platform
