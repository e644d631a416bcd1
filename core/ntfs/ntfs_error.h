#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/message.h"
#include "core/result.h"
#include "platform/byte_source.h"
#include "platform/ntfs_drives.h"

namespace brisklet::ntfs {

// Failures of fast mode reach callers as "error.elevated.failed" with the plain text in
// `detail`; the helper sends that text over its pipe.
Message failure(std::string text);
// The reader's own complaint about the volume: "NTFS: " and what is wrong.
Message volume_error(std::string_view what);
// The text a failure carries.
std::string failure_text(const Message& message);
// A failure because fast mode does not read the drive: `text` as `detail`, and the refusal's name
// as `refusal`.
Message refused(platform::Refusal refusal, std::string text);
// The refusal a failure carries, if any.
std::optional<platform::Refusal> refusal_of(const Message& message);

// Fills `out` from `offset`, repeating short reads; a read that returns nothing is an
// unexpected end of file, a system error passes through as its own text.
Status read_exact(platform::ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out);

}  // namespace brisklet::ntfs
