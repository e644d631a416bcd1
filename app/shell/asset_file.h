#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace brisklet::shell {

// An admitted file opened for an answer: its stream (owned; null when it cannot be read), size
// and MIME type (empty when unknown).
struct AssetFile {
    GInputStream* stream = nullptr;
    std::uint64_t size = 0;
    std::string mime_type;

    AssetFile() = default;
    AssetFile(const AssetFile&) = delete;
    AssetFile& operator=(const AssetFile&) = delete;
    ~AssetFile() {
        if (stream) g_object_unref(stream);
    }
    // Hands the stream over to the caller.
    GInputStream* release() {
        GInputStream* out = stream;
        stream = nullptr;
        return out;
    }
};

void open_asset_file(const std::filesystem::path& path, AssetFile& out);

// Reads `length` bytes from `start`; false when seeking or reading fails. Fewer bytes when the
// file ended early.
bool read_asset_range(AssetFile& file, std::uint64_t start, std::uint64_t length, std::string& out);

}  // namespace brisklet::shell
