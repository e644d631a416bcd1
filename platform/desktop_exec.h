#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brisklet::platform {

// The argument vector of a desktop entry's Exec value as the desktop's own library makes it: the
// key file's string unescaping (\s \n \t \r \\), then the shell's quoting rules of its argument
// parser (quotes anywhere in a word, backslashes, comments). Field codes are left as written.
// Empty for an empty value; none for a value the parser refuses (an unclosed quote, a NUL).
std::optional<std::vector<std::string>> desktop_exec_argv(std::string_view value);

// The keys of one group of a key file (a desktop entry, a D-Bus service file) as the desktop's own
// library reads it: a later key replaces an earlier one, a group written twice is one group. Each
// value as written, escapes kept, in the order the library holds them. Empty for a file without
// the group; none when the library refuses the file.
std::optional<std::vector<std::pair<std::string, std::string>>> key_file_group(std::string_view text, std::string_view group);

// The words of a command line by the shell's quoting rules, as the desktop's library splits them;
// none when it refuses the line.
std::optional<std::vector<std::string>> shell_words(std::string_view text);

}  // namespace brisklet::platform
