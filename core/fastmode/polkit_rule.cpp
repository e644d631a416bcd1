/*
 * Generates the JavaScript text of a polkit rule that lets one user run the remembered copy
 * through pkexec without a prompt. It does so only for the helper's command line or the forget
 * command line. The user name, the program path and the regular expression all enter the text
 * through js_string. The program path also goes through regex_escape, so its characters match only
 * themselves inside the pattern.
 */
#include "core/fastmode/polkit_rule.h"

#include <cstdio>

#include "platform/helper_launch.h"

namespace brisklet::fastmode {

std::string js_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f || c == '\'') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string regex_escape(std::string_view text) {
    static constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}/-";
    std::string out;
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string polkit_rule(std::string_view user_name, std::string_view copy) {
    const std::string copy_text(copy);
    std::string out;
    out += "// Written by Brisklet: its fast-mode helper starts for this user without a prompt.\n";
    out += "polkit.addRule(function (action, subject) {\n";
    out += "    if (action.id != \"org.freedesktop.policykit.exec\") return;\n";
    out += "    if (subject.user != " + js_string(user_name) + ") return;\n";
    out += "    if (action.lookup(\"program\") != " + js_string(copy) + ") return;\n";
    out += "    var line = action.lookup(\"command_line\");\n";
    // The pattern is anchored at both ends: the copy, the switch, then an absolute path whose
    // directories are plain components. The file name is the socket prefix, 1 to 10 digits, '-'
    // and 32 hex digits.
    out += "    var helper = new RegExp(" +
           js_string("^" + regex_escape(copy) + " " + std::string(platform::kElevatedHelperSwitch) + " /(?:[A-Za-z0-9._-]+/)*" +
                     std::string(platform::kHelperSocketPrefix) + "[0-9]{1,10}-[0-9a-fA-F]{32}$") +
           ");\n";
    // The forget command is compared as one exact string, not through a pattern.
    out += "    if (line == " + js_string(copy_text + " " + std::string(platform::kForgetSwitch)) + " || helper.test(line))\n";
    out += "        return polkit.Result.YES;\n";
    out += "});\n";
    return out;
}

}  // namespace brisklet::fastmode
