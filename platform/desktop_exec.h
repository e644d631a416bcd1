#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::platform {

// The argument vector of a desktop entry's Exec value as the desktop's own library makes it: the
// key file's string unescaping (\s \n \t \r \\), then the shell's quoting rules of its argument
// parser (quotes anywhere in a word, backslashes, comments). Field codes are left as written.
// Empty for an empty value; none for a value the parser refuses (an unclosed quote, a NUL).
std::optional<std::vector<std::string>> desktop_exec_argv(std::string_view value);

}  // namespace brisklet::platform
