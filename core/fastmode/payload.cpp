#include "core/fastmode/payload.h"

#include <cstring>

#include "core/fastmode/wire_error.h"

namespace brisklet::fastmode {

namespace {

Message truncated() { return wire_error("truncated message"); }

}  // namespace

void PayloadWriter::u32(std::uint32_t v) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 4);
    std::memcpy(&bytes_[at], &v, 4);
}

void PayloadWriter::u64(std::uint64_t v) {
    const std::size_t at = bytes_.size();
    bytes_.resize(at + 8);
    std::memcpy(&bytes_[at], &v, 8);
}

void PayloadWriter::text(std::string_view v) {
    u32(static_cast<std::uint32_t>(v.size()));
    bytes_.insert(bytes_.end(), v.begin(), v.end());
}

Result<std::uint8_t> PayloadCursor::read_byte() {
    if (remaining() < 1) return truncated();
    return bytes_[at_++];
}

Result<std::uint32_t> PayloadCursor::read_u32() {
    if (remaining() < 4) return truncated();
    std::uint32_t v;
    std::memcpy(&v, bytes_.data() + at_, 4);
    at_ += 4;
    return v;
}

Result<std::uint64_t> PayloadCursor::read_u64() {
    if (remaining() < 8) return truncated();
    std::uint64_t v;
    std::memcpy(&v, bytes_.data() + at_, 8);
    at_ += 8;
    return v;
}

Result<std::string> PayloadCursor::read_text() {
    const std::uint32_t length = TRY(read_u32());
    if (remaining() < length) return truncated();
    std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), length);
    at_ += length;
    if (!is_valid_utf8(text)) return wire_error("bad text");
    return text;
}

Result<std::uint32_t> PayloadCursor::read_count(std::size_t minimum_size, std::uint64_t owed) {
    const std::uint32_t count = TRY(read_u32());
    if (owed > remaining() || std::uint64_t{count} * minimum_size > remaining() - owed) return wire_error("bad count");
    return count;
}

Status PayloadCursor::finish() const {
    if (remaining() != 0) return wire_error("trailing bytes");
    return {};
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) low = 0xA0;   // overlong
            if (c == 0xED) high = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) low = 0x90;   // overlong
            if (c == 0xF4) high = 0x8F;  // past U+10FFFF
        } else {
            return false;
        }
        if (n - i <= extra) return false;
        if (p[i + 1] < low || p[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace brisklet::fastmode
