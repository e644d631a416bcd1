/*
 * Provides the byte-level builders that the reader tests use: helpers that write 16-, 32- and
 * 64-bit values at a byte offset, a run-list encoder, RecordBuilder for single file records, and
 * VolumeBuilder for a whole image with a boot sector and a contiguous table. A test adds a
 * record's attributes with RecordBuilder, calls finish to get the on-disk bytes with end marker
 * and update sequence, and passes them to VolumeBuilder::set_record. readers then wraps the
 * finished image for read_volume_mft.
 */
#pragma once

// Builds small NTFS volumes in memory, record by record, for cases a real formatter does not
// make on demand (forged fields, extension records in other pieces, clear in-use flags).

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/byte_source.h"

namespace brisklet::ntfs::testing {

// Values are copied in the host's byte order, so they match NTFS's little-endian fields only on
// little-endian hosts.
inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
inline void put64(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v) { std::memcpy(&b[at], &v, 8); }

// Rounds up to a multiple of 8; for example, 54 gives 56.
inline std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// 100 ns units since 1601 for a Unix time.
inline std::uint64_t filetime_of(std::uint64_t unix_seconds) { return (unix_seconds + 11'644'473'600) * 10'000'000; }

// Mapping pairs for runs given as (length, absolute lcn); lcn < 0 marks a sparse run.
inline std::vector<std::uint8_t> encode_runs(const std::vector<std::pair<std::uint64_t, std::int64_t>>& runs) {
    // Each run is a header byte, whose low nibble is the length's byte width and whose high nibble
    // is the offset's. Then come the length and the signed offset from the previous run's cluster,
    // each least significant byte first. For example, {{8, 4}} gives 0x11, 0x08, 0x04 and the
    // closing 0x00.
    std::vector<std::uint8_t> out;
    std::int64_t previous = 0;
    for (auto [length, lcn] : runs) {
        const auto width_unsigned = [](std::uint64_t v) { unsigned w = 1; while (w < 8 && (v >> (8 * w))) ++w; return w; };
        // Widens until v fits a signed field of w bytes: 127 fits one byte, while 128 needs two.
        const auto width_signed = [](std::int64_t v) {
            unsigned w = 1;
            while (w < 8 && !(v >= -(std::int64_t{1} << (8 * w - 1)) && v < (std::int64_t{1} << (8 * w - 1)))) ++w;
            return w;
        };
        const unsigned lw = width_unsigned(length);
        const bool sparse = lcn < 0;
        // Sparse runs carry no offset bytes and do not move the base used for the next delta.
        const std::int64_t delta = sparse ? 0 : lcn - previous;
        const unsigned ow = sparse ? 0 : width_signed(delta);
        out.push_back(static_cast<std::uint8_t>(lw | (ow << 4)));
        for (unsigned i = 0; i < lw; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        for (unsigned i = 0; i < ow; ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(delta) >> (8 * i)));
        if (!sparse) previous = lcn;
    }
    // A zero header byte ends the list.
    out.push_back(0);
    return out;
}

struct StoredStream {
    std::u16string name;
    std::uint64_t starting_vcn = 0;
    std::uint64_t allocated = 0;
    std::uint64_t data_size = 0;
    std::uint64_t initialized = 0;
    std::uint64_t compressed = 0;
    std::uint16_t flags = 0;  // 0x0001 compressed, 0x8000 sparse
    // Only the terminating zero, that is, no runs.
    std::vector<std::uint8_t> runs = {0};
};

// One file record; attributes are appended in call order.
class RecordBuilder {
public:
    // Writes the header: update sequence offset 48 and entry count at 4 and 6, first attribute
    // offset at 20, flags at 22, allocated size at 28, and base reference at 32. There is one
    // sequence slot per 512-byte sector plus the number itself, so 1024 bytes give 3 entries and
    // attributes start at align8(54) = 56.
    explicit RecordBuilder(std::uint32_t record_size = 1024, std::uint16_t flags = 0x0001,
                           std::uint64_t base_reference = 0)
        : bytes_(record_size, 0) {
        std::memcpy(bytes_.data(), "FILE", 4);
        sectors_ = record_size / 512;
        put16(bytes_, 4, 48);
        put16(bytes_, 6, static_cast<std::uint16_t>(sectors_ + 1));
        at_ = align8(48 + 2 * (sectors_ + 1));
        put16(bytes_, 20, static_cast<std::uint16_t>(at_));
        put16(bytes_, 22, flags);
        put32(bytes_, 28, record_size);
        put64(bytes_, 32, base_reference);
    }

    // Builds a 48-byte value with only the time at offset 8 set, the field the reader tests read
    // back as the modified time.
    RecordBuilder& standard_information(std::uint64_t unix_seconds) {
        std::vector<std::uint8_t> value(48, 0);
        put64(value, 8, filetime_of(unix_seconds));
        return resident(0x10, u"", value);
    }

    // Lays out the value as parent reference at 0, name length in UTF-16 units at 64, namespace at
    // 65, and the name from 66. The length is one byte, so names must stay under 256 units.
    RecordBuilder& file_name(std::uint64_t parent, const std::u16string& name, std::uint8_t name_space = 1) {
        std::vector<std::uint8_t> value(66 + 2 * name.size(), 0);
        put64(value, 0, parent);
        value[64] = static_cast<std::uint8_t>(name.size());
        value[65] = name_space;
        std::memcpy(&value[66], name.data(), 2 * name.size());
        return resident(0x30, u"", value);
    }

    RecordBuilder& resident(std::uint32_t type, const std::u16string& name, const std::vector<std::uint8_t>& value) {
        // A 24-byte header, then the UTF-16 name, then the value at the next multiple of 8; a
        // 3-unit name puts the value at align8(30) = 32.
        const std::size_t value_at = align8(24 + 2 * name.size());
        const std::size_t length = align8(value_at + value.size());
        std::vector<std::uint8_t> a(length, 0);
        put32(a, 0, type);
        put32(a, 4, static_cast<std::uint32_t>(length));
        a[9] = static_cast<std::uint8_t>(name.size());
        put16(a, 10, 24);
        put32(a, 16, static_cast<std::uint32_t>(value.size()));
        put16(a, 20, static_cast<std::uint16_t>(value_at));
        if (!name.empty()) std::memcpy(&a[24], name.data(), 2 * name.size());
        if (!value.empty()) std::memcpy(&a[value_at], value.data(), value.size());
        return raw(a);
    }

    RecordBuilder& stored(std::uint32_t type, const StoredStream& s) {
        // Compressed (0x0001) or sparse (0x8000) streams carry an extra compressed-size field at
        // 64, which moves the name to 72.
        const bool packed = s.flags & 0x8001;
        const std::size_t name_at = packed ? 72 : 64;
        const std::size_t runs_at = align8(name_at + 2 * s.name.size());
        const std::size_t length = align8(runs_at + s.runs.size());
        std::vector<std::uint8_t> a(length, 0);
        put32(a, 0, type);
        put32(a, 4, static_cast<std::uint32_t>(length));
        // Byte 8 set to 1 marks the attribute non-resident.
        a[8] = 1;
        a[9] = static_cast<std::uint8_t>(s.name.size());
        put16(a, 10, static_cast<std::uint16_t>(name_at));
        put16(a, 12, s.flags);
        put64(a, 16, s.starting_vcn);
        put16(a, 32, static_cast<std::uint16_t>(runs_at));
        put64(a, 40, s.allocated);
        put64(a, 48, s.data_size);
        put64(a, 56, s.initialized);
        if (packed) put64(a, 64, s.compressed);
        if (!s.name.empty()) std::memcpy(&a[name_at], s.name.data(), 2 * s.name.size());
        std::memcpy(&a[runs_at], s.runs.data(), s.runs.size());
        return raw(a);
    }

    RecordBuilder& data(const StoredStream& s) { return stored(0x80, s); }

    // Appends attribute bytes as they are (forged attributes).
    RecordBuilder& raw(const std::vector<std::uint8_t>& attribute) {
        // Keeps 8 bytes free for the end marker that finish writes; the forged-list test fills a
        // record until this throws.
        if (at_ + attribute.size() + 8 > bytes_.size()) throw std::runtime_error("record full");
        std::memcpy(&bytes_[at_], attribute.data(), attribute.size());
        at_ += attribute.size();
        return *this;
    }

    // The record as it lies on disk: end marker, bytes in use and the update sequence.
    std::vector<std::uint8_t> finish(std::uint16_t usn = 0x0101) const {
        std::vector<std::uint8_t> b = bytes_;
        // Writes the end marker after the last attribute and a bytes-in-use count that includes
        // it.
        put32(b, at_, 0xFFFFFFFF);
        put32(b, 24, static_cast<std::uint32_t>(at_ + 8));
        put16(b, 48, usn);
        // Each sector's last two bytes move into the update sequence array and are replaced by
        // usn. A reader must match them and put them back, so changing any of them makes the
        // record unreadable.
        for (std::size_t i = 1; i <= sectors_; ++i) {
            std::memcpy(&b[48 + 2 * i], &b[512 * i - 2], 2);
            put16(b, 512 * i - 2, usn);
        }
        return b;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t sectors_ = 0;
    // The offset where the next attribute goes; finish places the end marker here.
    std::size_t at_ = 0;
};

// A volume with a contiguous $MFT of `records` records at cluster `mft_lcn`.
class VolumeBuilder {
public:
    VolumeBuilder(std::uint32_t cluster_size, std::uint32_t record_size, std::uint64_t records,
                  std::uint64_t mft_lcn = 4)
        : cluster_(cluster_size), record_(record_size), records_(records), mft_lcn_(mft_lcn) {
        // The image holds the clusters before the table, the table itself, 16 spare clusters and
        // 8192 more bytes.
        const std::uint64_t mft_bytes = records * record_size;
        const std::uint64_t mft_clusters = (mft_bytes + cluster_size - 1) / cluster_size;
        image_.assign((mft_lcn + mft_clusters + 16) * cluster_size + 8192, 0);
        std::memcpy(&image_[3], "NTFS    ", 8);
        put16(image_, 11, 512);
        image_[13] = static_cast<std::uint8_t>(cluster_size / 512);
        // The total sector count is one less than the image holds.
        put64(image_, 40, image_.size() / 512 - 1);
        put64(image_, 48, mft_lcn);
        // In the records-per-cluster byte, a count is stored when a record spans whole clusters;
        // otherwise minus log2 of the record size. For example, 1024-byte records in 4096-byte
        // clusters give -10.
        image_[64] = record_size >= cluster_size
                         ? static_cast<std::uint8_t>(record_size / cluster_size)
                         : static_cast<std::uint8_t>(-static_cast<std::int8_t>(__builtin_ctz(record_size)));
        image_[510] = 0x55;
        image_[511] = 0xAA;
        mft_stream_.allocated = mft_clusters * cluster_size;
        mft_stream_.data_size = mft_bytes;
        mft_stream_.initialized = mft_bytes;
        // The default $MFT $DATA is one run covering all the table's clusters, starting at
        // mft_lcn.
        mft_stream_.runs = encode_runs({{mft_clusters, static_cast<std::int64_t>(mft_lcn)}});
    }

    std::uint32_t record_size() const { return record_; }
    std::uint64_t cluster_bytes(std::uint64_t lcn) const { return lcn * cluster_; }
    StoredStream& mft_stream() { return mft_stream_; }

    // Record 0 with the default $MFT stream, plus whatever `extra` adds.
    void write_mft_record(const std::vector<std::uint8_t>& extra_attribute = {}) {
        RecordBuilder r(record_);
        // Uses mft_stream_ as it is at this call, so any edits through mft_stream() must come
        // first.
        r.standard_information(1'600'000'000).file_name(5, u"$MFT", 3).data(mft_stream_);
        if (!extra_attribute.empty()) r.raw(extra_attribute);
        set_record(0, r.finish());
    }

    void set_record(std::uint64_t number, const std::vector<std::uint8_t>& bytes) {
        // Places the record as if the table were contiguous from mft_lcn, whatever mft_stream's
        // runs say. For a fragmented table, the bytes must be copied to cluster_bytes(lcn) by
        // hand.
        std::memcpy(&image_[mft_lcn_ * cluster_ + number * record_], bytes.data(), bytes.size());
    }

    std::vector<std::uint8_t>& image() { return image_; }

    std::vector<std::unique_ptr<platform::ByteSource>> readers(std::size_t count = 1) const {
        std::vector<std::unique_ptr<platform::ByteSource>> out;
        for (std::size_t i = 0; i < count; ++i) out.push_back(std::make_unique<platform::MemoryByteSource>(image_));
        return out;
    }

private:
    std::uint32_t cluster_;
    std::uint32_t record_;
    std::uint64_t records_;
    std::uint64_t mft_lcn_;
    StoredStream mft_stream_;
    std::vector<std::uint8_t> image_;
};

}  // namespace brisklet::ntfs::testing
