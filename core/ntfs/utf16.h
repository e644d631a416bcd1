#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace brisklet::ntfs {

// Appends UTF-16LE code units as UTF-8; an unpaired surrogate becomes U+FFFD.
void append_utf16le_as_utf8(std::span<const std::uint8_t> utf16le, std::string& out);

}  // namespace brisklet::ntfs
