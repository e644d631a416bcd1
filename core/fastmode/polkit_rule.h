#pragma once

#include <string>
#include <string_view>

namespace brisklet::fastmode {

// `text` as a double-quoted JavaScript string literal.
std::string js_string(std::string_view text);
// `text` with every regular-expression special character escaped.
std::string regex_escape(std::string_view text);

// The polkit rule of a remembered fast mode: it answers YES, without a prompt, only when user
// `user_name` asks pkexec to run `copy` with exactly "<copy> --elevated-helper <helper socket>"
// (a socket path of plain characters, as is_plain_socket_path allows)
// or "<copy> --forget-fast-mode"; it says nothing about anything else.
std::string polkit_rule(std::string_view user_name, std::string_view copy);

}  // namespace brisklet::fastmode
