#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "core/text.h"

namespace brisklet::config {

// One front-end file as the build embedded it: Brotli-compressed on its own.
struct EmbeddedAsset {
    std::string_view key;  // path under the built front end with a leading "/"
    std::span<const unsigned char> compressed;
    std::size_t size = 0;  // decompressed size
};

// The embedded front end (generated at build time).
const std::vector<EmbeddedAsset>& embedded_assets();
// The tray and window icon: a 32 x 32 RGBA PNG (generated at build time).
std::span<const unsigned char> tray_icon_png();

// Exact, case-sensitive lookup of embedded files; each hit is decompressed anew.
class AssetTable {
public:
    explicit AssetTable(const std::vector<EmbeddedAsset>& assets);

    bool contains(std::string_view key) const;
    // The file's bytes, nothing for a key the table does not hold, or "error.asset.damaged".
    Result<std::optional<std::string>> read(std::string_view key) const;
    std::size_t size() const { return by_key_.size(); }
    std::vector<std::string_view> keys() const;

private:
    std::unordered_map<std::string_view, const EmbeddedAsset*> by_key_;
};

// The key the page server answers a request path with: the path loses a trailing "/" and is
// percent-decoded; empty means "index.html"; then the path, the path + ".html", the path +
// "/index.html", and finally "index.html" are tried. Nothing only if even that is missing.
std::optional<std::string> page_key_for_path(const AssetTable& table, std::string_view request_path);

// The MIME type served for a key, from its extension.
std::string_view mime_type_for(std::string_view key);

// Request paths are decoded by the one shared decoder; callers name it through this namespace.
using brisklet::percent_decode;

}  // namespace brisklet::config
