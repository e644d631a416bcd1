#pragma once

#include <string>
#include <string_view>

namespace brisklet::external {

// Bytes from outside (a program's output, a path) as UTF-8 text: each maximal ill-formed part
// becomes one U+FFFD.
std::string lossy_text(std::string_view bytes);

}  // namespace brisklet::external
