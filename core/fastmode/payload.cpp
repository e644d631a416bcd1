/*
 * Implements the byte-level writer and cursor that every fast-mode payload goes through. The
 * writer appends little-endian integers and length-prefixed texts to a growing vector, and the
 * cursor reads them back in the same order. Before each read the cursor checks how many bytes are
 * left and fails with a wire error rather than read past the end.
 */
#include "core/fastmode/payload.h"

#include "core/fastmode/wire_error.h"
#include "core/little_endian.h"

namespace brisklet::fastmode {

namespace {

// Every read that needs more bytes than remain fails with this same message.
Message truncated() { return wire_error("truncated message"); }

}  // namespace

void PayloadWriter::u32(std::uint32_t v) {
    const std::size_t at = bytes_.size();
    // Grows the vector first so store_le writes into the four new bytes at the old end.
    bytes_.resize(at + 4);
    store_le(std::span(bytes_).subspan(at), v);
}

void PayloadWriter::u64(std::uint64_t v) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 8);
    store_le(std::span(bytes_).subspan(at), v);
}

void PayloadWriter::text(std::string_view v) {
    // The prefix counts bytes, not characters, so "héllo" is written as 6 followed by six bytes.
    u32(static_cast<std::uint32_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
}

Result<std::uint8_t> PayloadCursor::read_byte() {
    if (remaining() < 1) return truncated();
    return bytes_[at_++];
}

Result<std::uint32_t> PayloadCursor::read_u32() {
    if (remaining() < 4) return truncated();
    const std::uint32_t v = load_u32(bytes_, at_);
    at_ += 4;
    return v;
}

Result<std::uint64_t> PayloadCursor::read_u64() {
    if (remaining() < 8) return truncated();
    const std::uint64_t v = load_u64(bytes_, at_);
    at_ += 8;
    return v;
}

Result<std::string> PayloadCursor::read_text() {
    const std::uint32_t length = TRY(read_u32());
    // The claimed length is checked against what remains before the string is built, so a huge
    // length in a short payload allocates nothing.
    if (remaining() < length) return truncated();
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    if (!is_valid_utf8(text)) return wire_error("bad text");
    return text;
}

Result<std::uint32_t> PayloadCursor::read_count(std::size_t minimum_size, std::uint64_t owed) {
    const std::uint32_t count = TRY(read_u32());
    // owed is compared first so that remaining() - owed cannot wrap, and the product is taken in
    // 64 bits so it cannot overflow. Example: with 100 bytes left, owed 45 and a minimum of 20, a
    // count of 2 passes (40 ≤ 55) and 3 fails (60 > 55).
    if (owed > remaining() || std::uint64_t{count} * minimum_size > remaining() - owed) return wire_error("bad count");
    return count;
}

Status PayloadCursor::finish() const {
    if (remaining() != 0) return wire_error("trailing bytes");
    return {};
}

}  // namespace brisklet::fastmode
