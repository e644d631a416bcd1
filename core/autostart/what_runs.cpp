// What a command line really runs: the script behind an interpreter, the command behind a
// launcher, so that a verdict is never given to the interpreter in place of what it runs.

#include <algorithm>
#include <array>

#include "core/autostart/scan.h"

namespace brisklet::autostart {

namespace {

std::string_view file_name_of(std::string_view program) {
    auto slash = program.find_last_of('/');
    return slash == std::string_view::npos ? program : program.substr(slash + 1);
}

// The name less a version written after it ("python3.11", "perl5.36", "lua5.4" -> "python", ...).
std::string_view without_version(std::string_view name) {
    while (!name.empty() && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) name.remove_suffix(1);
    return name;
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_shell(std::string_view name) {
    return one_of(name, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "fish", "csh", "tcsh", "rbash"});
}

// An option word that hands the interpreter code of its own, for that kind of interpreter.
bool gives_code(std::string_view name, std::string_view word) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    const std::string_view flags = word.substr(1);
    if (is_shell(name)) return flags.find('c') != std::string_view::npos;
    if (name == "python") return flags.find('c') != std::string_view::npos || flags.find('m') != std::string_view::npos;
    if (one_of(name, {"perl", "ruby"})) return flags.find_first_of("eE") != std::string_view::npos;
    if (one_of(name, {"node", "nodejs"})) return flags == "e" || flags == "p";
    if (one_of(name, {"php"})) return flags.find('r') != std::string_view::npos;
    if (one_of(name, {"lua", "luajit"})) return flags.find('e') != std::string_view::npos;
    return flags == "c" || flags == "e";
}

// Launcher options that take the next word as their value.
bool takes_value(std::string_view launcher, std::string_view word) {
    if (launcher == "env") return word == "-u" || word == "-C" || word == "--unset" || word == "--chdir";
    if (launcher == "nice") return word == "-n" || word == "--adjustment";
    if (launcher == "ionice") return word == "-c" || word == "-n" || word == "--class" || word == "--classdata";
    return false;
}

bool is_assignment(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A field code of a desktop entry's Exec line (%f, %U ...): filled in by the desktop, never a file.
bool is_field_code(std::string_view word) { return word.size() == 2 && word[0] == '%'; }

}  // namespace

bool is_interpreter_name(std::string_view file_name) {
    const std::string_view name = without_version(file_name);
    return is_shell(name) || one_of(name, {"python", "pypy", "perl", "ruby", "node", "nodejs", "php", "lua", "luajit",
                                           "tclsh", "wish", "pwsh", "Rscript", "osascript", "deno", "bun"});
}

bool is_launcher_name(std::string_view file_name) {
    return one_of(file_name, {"env", "nohup", "nice", "ionice", "setsid", "stdbuf", "chrt", "taskset", "exec", "command",
                              "timeout", "xargs"});
}

RunTarget what_runs(const std::vector<std::string>& words, const std::vector<std::filesystem::path>& search_path) {
    RunTarget out;
    std::size_t at = 0;
    // Each launcher or interpreter passed moves `at` on; the depth bound keeps "env env env ..." short.
    for (int depth = 0; depth < 16 && at < words.size(); ++depth) {
        const std::string program = program_on_path(words[at], search_path);
        const std::string_view name = file_name_of(program);
        if (is_launcher_name(name)) {
            const std::string launcher(name);
            ++at;
            if (launcher == "timeout") {
                while (at < words.size() && words[at].starts_with("-")) ++at;
                ++at;  // the duration
            } else if (launcher == "chrt" || launcher == "taskset") {
                while (at < words.size() && words[at].starts_with("-")) ++at;
                ++at;  // the priority or the mask
            }
            while (at < words.size()) {
                const std::string& word = words[at];
                if (launcher == "env" && (word == "-S" || word.starts_with("--split-string") || word.starts_with("-S"))) {
                    // The rest is one more command line that env splits itself: not a file to vouch for.
                    out.interpreter = program;
                    out.program = program;
                    out.inline_code = true;
                    return out;
                }
                if (word.starts_with("-") && word.size() > 1) {
                    at += takes_value(launcher, word) ? 2 : 1;
                } else if (launcher == "env" && is_assignment(word)) {
                    ++at;
                } else {
                    break;
                }
            }
            if (at >= words.size()) {
                out.program = program;  // a launcher that starts nothing runs itself
                return out;
            }
            continue;
        }
        if (is_interpreter_name(name)) {
            out.interpreter = program;
            const std::string_view kind = without_version(name);
            for (++at; at < words.size(); ++at) {
                const std::string& word = words[at];
                if (gives_code(kind, word)) break;
                if (word == "--" || word == "-") {
                    if (word == "--") ++at;
                    break;
                }
                if (!word.starts_with("-") && !is_field_code(word)) break;
            }
            if (at >= words.size() || words[at] == "-" || gives_code(kind, words[at]) || is_field_code(words[at])) {
                out.program = program;
                out.inline_code = true;
                return out;
            }
            out.program = words[at];  // the script, as the interpreter finds it: no search path
            return out;
        }
        out.program = program;
        return out;
    }
    if (at < words.size()) {
        // Launchers stacked past the bound: what they end in is not told.
        out.program = program_on_path(words[at], search_path);
        out.interpreter = out.program;
        out.inline_code = true;
    }
    return out;
}

}  // namespace brisklet::autostart
