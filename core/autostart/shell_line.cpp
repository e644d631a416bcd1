// The program a cron line's shell command runs, read past the guards and folder changes that
// packages put in front of it ("test -x P && P", "command -v P >/dev/null && P").

#include <set>
#include <string>
#include <vector>

#include "core/autostart/scan.h"

namespace brisklet::autostart {

namespace {

// One simple command's words, quotes removed; a command ends at an unquoted &&, ||, ;, |, &,
// (, ) or backtick, and a backslash keeps the next character as it is.
std::vector<std::vector<std::string>> simple_commands(std::string_view line) {
    std::vector<std::vector<std::string>> out(1);
    std::string word;
    bool in_word = false;
    // end_word checks in_word rather than word.empty(), so a quoted empty word still counts: "test
    // -n ''" gives the words test, -n and an empty word.
    auto end_word = [&] {
        if (in_word) out.back().push_back(std::move(word));
        word.clear();
        in_word = false;
    };
    auto end_command = [&] {
        end_word();
        if (!out.back().empty()) out.emplace_back();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // A backslash that is the last character has nothing to keep, so it falls to the final
        // branch and stays in the word as it is.
        if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else if (c == '\'') {
            // An unclosed quote takes the rest of the line; setting i to line.size() then ends the
            // loop.
            const auto close = line.find('\'', i + 1);
            const auto stop = close == std::string_view::npos ? line.size() : close;
            word.append(line.substr(i + 1, stop - i - 1));
            in_word = true;
            i = stop;
        } else if (c == '"') {
            in_word = true;
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Inside double quotes a backslash is dropped only before ", \, $ or a backtick;
                // before any other character it is kept along with that character.
                if (line[i] == '\\' && i + 1 < line.size() && std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) ++i;
                word += line[i];
            }
        } else if (c == ' ' || c == '\t') {
            end_word();
        } else if (c == '&' && !word.empty() && (word.back() == '>' || word.back() == '<')) {
            word += c;  // a redirection such as 2>&1
        } else if (c == '&' || c == '|' || c == ';' || c == '(' || c == ')' || c == '`') {
            end_command();
            // A doubled && or || is consumed as one separator, so the second character does not
            // end a second, empty command.
            if ((c == '&' || c == '|') && i + 1 < line.size() && line[i + 1] == c) ++i;
        } else {
            word += c;
            in_word = true;
        }
    }
    end_word();
    if (out.back().empty()) out.pop_back();
    return out;
}

bool is_keyword(std::string_view word) {
    for (std::string_view k : {"if", "then", "else", "elif", "fi", "while", "until", "do", "done", "!", "{", "}"}) {
        if (word == k) return true;
    }
    return false;
}

// NAME=value in front of a command sets its environment.
bool is_assignment(std::string_view word) {
    const auto eq = word.find('=');
    // "=x" (eq 0) and a word without "=" are not assignments.
    if (eq == 0 || eq == std::string_view::npos) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        // Digits may follow the first character: "A1=x" passes, "1A=x" fails.
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

// A redirection word: [digits] then < or >.
bool is_redirection(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
    // "2>", ">" and ">>f" count; "a>" does not, since only digits may come before the sign.
    return i < word.size() && (word[i] == '<' || word[i] == '>');
}

// A command that only tests or prepares and runs nothing of its own.
bool is_guard(const std::vector<std::string>& words, std::size_t first) {
    const std::string& name = words[first];
    for (std::string_view g : {"test", "[", "[[", "cd", "true", ":", "exit"}) {
        if (name == g) return true;
    }
    // Only "command -v P" and "command -V P" merely look P up; a plain "command P" runs P, so it
    // is no guard.
    return name == "command" && first + 1 < words.size() && (words[first + 1] == "-v" || words[first + 1] == "-V");
}

}  // namespace

std::vector<std::vector<std::string>> shell_commands(std::string_view command) {
    std::vector<std::vector<std::string>> out;
    for (const auto& words : simple_commands(command)) {
        std::size_t first = 0;
        // "if test -x /p; then /p; fi" splits into [if test -x /p], [then /p] and [fi]: the first
        // is a guard after "if", the third is left empty by the skip, and only [/p] is kept.
        while (first < words.size()) {
            const std::string& w = words[first];
            if (is_keyword(w) || is_assignment(w)) {
                ++first;
            } else if (is_redirection(w)) {
                // "> file" names its target in the next word; ">file" and "2>&1" do not.
                first += w.find_first_not_of("0123456789<>") == std::string::npos ? 2 : 1;
            } else {
                break;
            }
        }
        // A command whose program word is empty (from '') names nothing to run and is dropped.
        if (first >= words.size() || words[first].empty() || is_guard(words, first)) continue;
        out.emplace_back(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
    }
    return out;
}

bool shell_sets_what_runs(std::string_view command) {
    for (const auto& words : simple_commands(command)) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (is_keyword(w) || is_redirection(w) || (i == 0 && (w == "export" || w == "declare" || w == "typeset"))) continue;
            // Only the assignments in front of a command are checked; the first other word ends
            // that command.
            if (!is_assignment(w)) break;
            if (changes_what_runs(std::string_view(w).substr(0, w.find('=')))) return true;
        }
    }
    return false;
}

bool is_shell_builtin(std::string_view name) {
    static const std::set<std::string_view> kBuiltins = {
        ".", ":", "[", "alias", "bg", "break", "builtin", "cd", "continue", "declare", "echo", "eval",
        "exit", "export", "false", "fc", "fg", "getopts", "hash", "jobs", "kill", "let", "local", "printf", "pwd",
        "read", "readonly", "return", "set", "shift", "source", "test", "times", "trap", "true", "type", "typeset",
        "ulimit", "umask", "unalias", "unset", "wait"};
    return kBuiltins.contains(name);
}

// Unlike shell_commands, guards are not dropped here: "cd /tmp && true" gives "cd". A command
// whose first real word is empty is passed over for the next one.
std::optional<std::string> shell_first_name(std::string_view command) {
    for (const auto& words : simple_commands(command)) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (is_keyword(w) || is_assignment(w)) continue;
            if (is_redirection(w)) {
                if (w.find_first_not_of("0123456789<>") == std::string::npos) ++i;
                continue;
            }
            if (!w.empty()) return w;
            break;
        }
    }
    return std::nullopt;
}

std::vector<std::string> shell_command_words(std::string_view command) {
    auto commands = shell_commands(command);
    if (commands.empty()) return {};
    return std::move(commands.front());
}

// "test -x /usr/bin/p && /usr/bin/p --run" gives "/usr/bin/p", the first word of the first command
// that is not a guard.
std::optional<std::string> shell_command_program(std::string_view command) {
    auto words = shell_command_words(command);
    if (words.empty()) return std::nullopt;
    return words.front();
}

}  // namespace brisklet::autostart
