#include "app/shell/asset_file.h"

namespace brisklet::shell {

std::string asset_mime_type(const std::filesystem::path& name) {
    const std::string file_name = name.filename().string();
    gchar* type = g_content_type_guess(file_name.c_str(), nullptr, 0, nullptr);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    std::string out = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return out;
}

Result<AssetFile> open_asset_file(const AdmittedFile& admitted) {
    auto opened = open_admitted(admitted);
    if (!opened.ok()) return opened.take_error();
    return AssetFile{opened.take_value(), asset_mime_type(admitted.path)};
}

bool read_asset_range(const AssetFile& file, std::uint64_t start, std::uint64_t length, std::string& out) {
    out.resize(length);
    std::uint64_t done = 0;
    while (done < length) {
        const auto n = file.file.read_at(start + done, out.data() + done, length - done);
        if (!n) {
            out.clear();
            return false;
        }
        if (*n == 0) break;
        done += *n;
    }
    out.resize(done);
    return true;
}

std::optional<AssetParts> read_asset_parts(const AssetFile& file, const std::vector<AssetPart>& parts) {
    const std::string boundary = "brisklet-" + std::to_string(g_random_int()) + std::to_string(g_random_int());
    auto body = byteranges_body(parts, file.size(), file.mime_type, boundary,
                                [&file](std::uint64_t start, std::uint64_t length, std::string& out) {
                                    return read_asset_range(file, start, length, out);
                                });
    if (!body) return std::nullopt;
    return AssetParts{"multipart/byteranges; boundary=" + boundary, std::move(*body)};
}

}  // namespace brisklet::shell
