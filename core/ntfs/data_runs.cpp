/*
 * Decodes NTFS mapping pairs into DataRun entries. Each pair starts with a header byte: its low
 * nibble is the width of the length field and its high nibble is the width of the offset field.
 * The offset is a signed delta from the previous stored run's first cluster, kept running in
 * `lcn`. Sparse pairs carry no offset and leave `lcn` unchanged for the next stored run.
 */
#include "core/ntfs/data_runs.h"

namespace brisklet::ntfs {

namespace {

std::uint64_t load_unsigned(std::span<const std::uint8_t> bytes, std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
    return v;
}

// The offset field is signed, sign-extended from its own width (1 to 8 bytes).
std::int64_t load_signed(std::span<const std::uint8_t> bytes, std::size_t at, unsigned width) {
    std::uint64_t v = load_unsigned(bytes, at, width);
    // Fills the bits above the field when its top bit is set. For example, width 1 with byte 0xFE
    // reads as -2. An 8-byte field already fills the value.
    if (width < 8 && (v >> (8 * width - 1)) & 1) v |= ~std::uint64_t{0} << (8 * width);
    return static_cast<std::int64_t>(v);
}

}  // namespace

std::vector<DataRun> decode_data_runs(std::span<const std::uint8_t> bytes) {
    std::vector<DataRun> runs;
    std::int64_t lcn = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t header = bytes[at];
        if (header == 0) break;
        const unsigned length_width = header & 0x0F;
        const unsigned offset_width = header >> 4;
        if (length_width == 0 || length_width > 8 || offset_width > 8) break;
        // Compared as a remaining length, so adding the widths to `at` cannot overflow. The loop
        // condition already keeps `at` inside the span.
        if (bytes.size() - at < 1 + length_width + offset_width) break;

        const std::uint64_t length = load_unsigned(bytes, at + 1, length_width);
        if (length == 0) break;
        DataRun run;
        run.length = length;
        if (offset_width == 0) {
            run.sparse = true;
        } else {
            const std::int64_t delta = load_signed(bytes, at + 1 + length_width, offset_width);
            // Both overflow and a negative result end decoding. The runs pushed so far stay the
            // result.
            if (__builtin_add_overflow(lcn, delta, &lcn) || lcn < 0) break;
            run.lcn = lcn;
        }
        runs.push_back(run);
        at += 1 + length_width + offset_width;
    }
    return runs;
}

}  // namespace brisklet::ntfs
