/*
 * Serves the embedded front end: a table indexes the embedded files by key and decompresses one on
 * each read, and free functions map a request path to a key and a key to a MIME type. The table
 * stores pointers into the given vector and views of its keys, so that vector must outlive it.
 */
#include "app/config/asset_table.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace brisklet::config {

AssetTable::AssetTable(const std::vector<EmbeddedAsset>& assets) {
    // emplace keeps the first asset for a key; a later duplicate is ignored.
    for (const auto& asset : assets) by_key_.emplace(asset.key, &asset);
}

bool AssetTable::contains(std::string_view key) const { return by_key_.count(key) != 0; }

std::vector<std::string_view> AssetTable::keys() const {
    std::vector<std::string_view> out;
    // The order follows the hash map, not the sorted order the files were embedded in.
    for (const auto& [key, asset] : by_key_) out.push_back(key);
    return out;
}

Result<std::optional<std::string>> AssetTable::read(std::string_view key) const {
    const auto it = by_key_.find(key);
    // A missing key is an empty value, not an error.
    if (it == by_key_.end()) return std::optional<std::string>();
    const EmbeddedAsset& asset = *it->second;
    std::string out(asset.size, '\0');
    std::size_t out_size = out.size();
    const auto status =
        BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &out_size,
                                reinterpret_cast<uint8_t*>(out.data()));
    // A decoder failure, or output of any size other than the recorded one, is reported as damage.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size)
        return Message("error.asset.damaged").with("key", key);
    return std::optional<std::string>(std::move(out));
}

namespace {

std::string_view extension_of(std::string_view key) {
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, while "/app.js"
    // gives "js".
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return key.substr(dot + 1);
}

}  // namespace

std::optional<std::string> page_key_for_path(const AssetTable& table, std::string_view request_path) {
    std::string_view trimmed = request_path;
    // Only one trailing slash is removed, so "/" becomes empty and then "index.html".
    if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
    std::string path = percent_decode(trimmed);
    if (path.empty()) path = "index.html";
    else if (path.front() == '/') path.erase(0, 1);

    // For "/about/": "about" is left, and "/about", "/about.html", "/about/index.html", then
    // "/index.html" are tried in turn.
    const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                   std::string("index.html")};
    for (const auto& candidate : candidates) {
        const std::string key = "/" + candidate;
        if (table.contains(key)) return key;
    }
    return std::nullopt;
}

std::string_view mime_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},       {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"css", "text/css"},         {"json", "application/json"}, {"png", "image/png"},
        {"webp", "image/webp"},      {"svg", "image/svg+xml"},   {"ico", "image/vnd.microsoft.icon"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},     {"gif", "image/gif"},
        {"woff2", "font/woff2"},     {"woff", "font/woff"},      {"txt", "text/plain"},
        {"wasm", "application/wasm"},
    };
    const std::string_view ext = extension_of(key);
    // Matching is case-sensitive: "/logo.PNG" is served as application/octet-stream.
    for (const auto& [name, type] : kTypes)
        if (ext == name) return type;
    return "application/octet-stream";
}

}  // namespace brisklet::config
