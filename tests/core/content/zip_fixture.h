/*
 * Builds small ZIP archives in memory for tests, byte by byte, from little-endian field writers
 * and a raw deflate helper. archive_of writes one local header and its deflated data per entry,
 * collects a matching central directory record for each, and appends that directory after the
 * entries, followed by the end record that locates it. archive_sharing_one_entry writes a single
 * local entry and then any number of directory records, each with its own name but all giving
 * offset zero, so every name resolves to the same data.
 */
#pragma once

// Small ZIP archives built in memory for the Office readers' tests.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace brisklet::testing {

// Writes v as two bytes, low byte first, as ZIP stores its integers; put16(out, 0x0814) appends
// 0x14 then 0x08.
inline void put16(std::string& out, std::uint16_t v) { out += std::string{char(v & 0xFF), char(v >> 8)}; }
// The low 16 bits go out before the high 16, giving a four-byte little-endian value.
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Compresses data at level 1 into a raw deflate stream with no zlib header or trailer (window bits
// -15), the form a ZIP entry of method 8 holds.
inline std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives room for the whole output, so the single Z_FINISH call below can complete
    // the stream; the string is then cut down to total_out.
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// An archive holding one deflated local entry that every directory record, whatever its name,
// points at.
inline std::vector<std::uint8_t> archive_sharing_one_entry(const std::string& data, const std::vector<std::string>& names) {
    const std::string packed = deflate_raw(data);
    // names must not be empty: its first name is the only one written into the local header.
    const std::string local_name = names.front();
    std::string out;
    put32(out, 0x04034B50);
    // Version needed 20, no flags, method 8 (deflate), then zero time and date.
    put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0);
    // A zero CRC field, then the compressed and uncompressed sizes.
    put32(out, 0), put32(out, static_cast<std::uint32_t>(packed.size())), put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint16_t>(local_name.size())), put16(out, 0);
    out += local_name + packed;
    // The central directory starts right after the one entry's data; the end record needs this
    // offset.
    const auto directory_at = static_cast<std::uint32_t>(out.size());
    for (const std::string& name : names) {
        put32(out, 0x02014B50);
        put16(out, 20), put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, static_cast<std::uint32_t>(packed.size())), put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint16_t>(name.size())), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0);
        // Zero external attributes and a local header offset of zero, so every directory record
        // points at the single entry at the archive's start.
        put32(out, 0), put32(out, 0);
        out += name;
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_at);
    // End of central directory record: both disk numbers zero, the record count written twice,
    // then the directory's size and offset and an empty comment.
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint16_t>(names.size())),
        put16(out, static_cast<std::uint16_t>(names.size()));
    put32(out, directory_size), put32(out, directory_at), put16(out, 0);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// An archive of deflated entries, one directory record each, in the order given.
inline std::vector<std::uint8_t> archive_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string out, directory;
    for (const auto& [name, data] : entries) {
        const std::string packed = deflate_raw(data);
        // Each entry's own local header offset, taken before the header is written, goes into its
        // directory record.
        const auto at = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034B50);
        put16(out, 20), put16(out, 0), put16(out, 8), put16(out, 0), put16(out, 0);
        put32(out, 0), put32(out, static_cast<std::uint32_t>(packed.size())), put32(out, static_cast<std::uint32_t>(data.size()));
        put16(out, static_cast<std::uint16_t>(name.size())), put16(out, 0);
        out += name + packed;
        put32(directory, 0x02014B50);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 8), put16(directory, 0),
            put16(directory, 0);
        put32(directory, 0), put32(directory, static_cast<std::uint32_t>(packed.size())),
            put32(directory, static_cast<std::uint32_t>(data.size()));
        put16(directory, static_cast<std::uint16_t>(name.size())), put16(directory, 0), put16(directory, 0),
            put16(directory, 0), put16(directory, 0);
        put32(directory, 0), put32(directory, at);
        directory += name;
    }
    // The directory is appended only after all entries, so its offset is the end of the last
    // entry's data.
    const auto directory_at = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0), put16(out, static_cast<std::uint16_t>(entries.size())),
        put16(out, static_cast<std::uint16_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size())), put32(out, directory_at), put16(out, 0);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace brisklet::testing
