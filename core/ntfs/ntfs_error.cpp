/*
 * Wraps fast-mode failures in a Message keyed "error.elevated.failed" whose detail parameter
 * carries the text, optionally tagged with a refusal name that refusal_of maps back to the enum.
 * read_exact loops positional reads until the span is full.
 */
#include "core/ntfs/ntfs_error.h"

namespace brisklet::ntfs {

Message failure(std::string text) {
    return Message("error.elevated.failed").with_value("detail", std::move(text));
}

Message refused(platform::Refusal refusal, std::string text) {
    Message out = failure(std::move(text));
    // Refusal::none adds no parameter, so refusal_of later yields nullopt for such a message.
    if (refusal != platform::Refusal::none) out.with("refusal", platform::refusal_name(refusal));
    return out;
}

std::optional<platform::Refusal> refusal_of(const Message& message) {
    const std::string* name = message.param("refusal");
    return name ? platform::refusal_named(*name) : std::nullopt;
}

Message volume_error(std::string_view what) { return failure("NTFS: " + std::string(what)); }

std::string failure_text(const Message& message) {
    const std::string* detail = message.param("detail");
    // A message without detail falls back to its key.
    return detail ? *detail : message.key();
}

Status read_exact(platform::ByteSource& source, std::uint64_t offset, std::span<std::uint8_t> out) {
    while (!out.empty()) {
        const platform::ReadResult got = source.read_at(offset, out);
        if (got.error != 0) return failure(platform::os_error_text(got.error));
        // Without this, a read that returns no bytes and no error would loop forever.
        if (got.count == 0) return failure("unexpected end of file");
        offset += got.count;
        out = out.subspan(got.count);
    }
    return {};
}

}  // namespace brisklet::ntfs
