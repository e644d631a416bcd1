#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/text.h"

namespace brisklet::fastmode {

// Appends fields in wire order: little-endian integers, texts as a u32 byte count and the
// bytes, flags as one byte.
class PayloadWriter {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void text(std::string_view v);

    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Reads fields from a payload; every read checks the bytes left first.
class PayloadCursor {
public:
    explicit PayloadCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return bytes_.size() - at_; }
    Result<std::uint8_t> read_byte();
    Result<std::uint32_t> read_u32();
    Result<std::uint64_t> read_u64();
    // Valid UTF-8 only ("bad text").
    Result<std::string> read_text();
    // A list count whose elements, at `minimum_size` bytes each, fit in what is left after
    // `owed` bytes that lists counted earlier still need; checked before any element is read
    // or any list allocated ("bad count").
    Result<std::uint32_t> read_count(std::size_t minimum_size, std::uint64_t owed = 0);
    // "trailing bytes" when anything is left.
    Status finish() const;

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

using brisklet::is_valid_utf8;

}  // namespace brisklet::fastmode
