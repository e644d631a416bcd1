#pragma once

#include <string>
#include <string_view>

namespace brisklet::ntfs {

// The full Unicode upper-case form of UTF-8 text (so "straße" and "STRASSE" compare equal);
// text that is not valid UTF-8 compares as its raw bytes.
std::u16string upper_case_key(std::string_view utf8);

}  // namespace brisklet::ntfs
