/*
 * Checks and restores NTFS file records, and reads resident values and mapping pairs from one
 * Attribute. Until apply_fixups has run, the last two bytes of each 512-byte sector hold the
 * update sequence number rather than record data, so attributes are read only after it.
 */
#include "core/ntfs/file_record.h"

#include <cstring>

namespace brisklet::ntfs {

namespace {
constexpr std::size_t kSectorSize = 512;
}

bool has_file_signature(std::span<const std::uint8_t> record) {
    return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

bool apply_fixups(std::span<std::uint8_t> record) {
    if (record.size() < 8) return false;
    // Header offsets 4 and 6 hold the update sequence array's offset and its entry count. Entry 0
    // is the sequence number itself, and each later entry holds one sector's real tail bytes.
    const std::size_t array_at = load_u16(record, 4);
    const std::size_t entries = load_u16(record, 6);
    if (entries == 0) return false;
    if (array_at > record.size() || record.size() - array_at < 2 * entries) return false;
    // For example, a 1024-byte record with 3 entries needs 1024 >= 512 * 2. The loop then checks
    // bytes 510-511 and 1022-1023.
    if (record.size() < kSectorSize * (entries - 1)) return false;

    const std::uint8_t usn_low = record[array_at];
    const std::uint8_t usn_high = record[array_at + 1];
    for (std::size_t i = 1; i < entries; ++i) {
        std::uint8_t* tail = record.data() + kSectorSize * i - 2;
        if (tail[0] != usn_low || tail[1] != usn_high) return false;
        tail[0] = record[array_at + 2 * i];
        tail[1] = record[array_at + 2 * i + 1];
    }
    return true;
}

std::optional<std::span<const std::uint8_t>> Attribute::resident_value() const {
    const std::uint64_t value_length = load_u32(bytes_, 16);
    const std::uint64_t value_at = load_u16(bytes_, 20);
    // The sum is taken in 64 bits, so a large 32-bit length cannot wrap past the check.
    if (value_at + value_length > bytes_.size()) return std::nullopt;
    return bytes_.subspan(value_at, value_length);
}

std::optional<std::span<const std::uint8_t>> Attribute::mapping_pairs() const {
    if (bytes_.size() < 34) return std::nullopt;
    const std::size_t at = load_u16(bytes_, 32);
    // The pairs run to the end of the attribute. decode_data_runs stops at their zero header byte.
    if (at >= bytes_.size()) return std::nullopt;
    return bytes_.subspan(at);
}

}  // namespace brisklet::ntfs
