#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace brisklet::platform {

// Outcome of one positional read: bytes transferred (0 at the end of the source), or an
// errno-style code when `error` is not 0.
struct ReadResult {
    std::size_t count = 0;
    int error = 0;
};

// A readable run of bytes addressed by offset: a block device, an image file or memory.
// Reads are positional, so one source may be shared by threads that serialise their reads.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes starting at offset; may return fewer.
    virtual ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Length of the source in bytes.
    virtual std::uint64_t size() const = 0;
};

// Bytes held in memory (fixtures, fuzzing, tests).
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;
    std::uint64_t size() const override { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// The system's message for an errno-style code, then " (os error N)".
std::string os_error_text(int code);

struct OpenedSource {
    std::unique_ptr<ByteSource> source;
    int error = 0;
};

// Opens a block device or an image file for positional reads.
OpenedSource open_byte_source(const std::string& path);

struct OpenedReaders {
    std::vector<std::unique_ptr<ByteSource>> readers;
    int error = 0;
};

// Readers of one volume: a single one when the medium has a seek penalty or that cannot be
// told, else four so that reads overlap. The first open's error is returned; a later failing
// open only ends the list early.
OpenedReaders open_volume_readers(const std::string& device);
// The same over a device or image file held open: each reader reads a copy of `fd`.
OpenedReaders open_volume_readers(int fd);

}  // namespace brisklet::platform
