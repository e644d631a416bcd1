/*
 * Serves admitted files to page answers. `open_asset_file` refuses a file that was admitted while
 * it was still changing. Otherwise it opens the file together with its MIME type and its admitted
 * change time. Every read ends by comparing the file's change time with the admitted one, so bytes
 * written after admission are not served. `read_asset_parts` feeds `read_asset_into` to
 * `byteranges_body` for multi-range answers.
 */
#include "app/shell/asset_file.h"

namespace brisklet::shell {

std::string asset_mime_type(const std::filesystem::path& name) {
    const std::string file_name = name.filename().string();
    // The type is guessed from the file name alone, with no data passed, so the file's content
    // cannot change the answer.
    gchar* type = g_content_type_guess(file_name.c_str(), nullptr, 0, nullptr);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    // A name with no known type, or a type with no MIME mapping, falls back to
    // application/octet-stream; both GLib strings are freed after copying.
    std::string out = mime ? mime : "application/octet-stream";
    g_free(mime);
    g_free(type);
    return out;
}

Result<AssetFile> open_asset_file(const AdmittedFile& admitted) {
    // Changed again within its time's resolution, it would read as the same file: what is there
    // now is not taken for what was admitted.
    if (!admitted.settled) return Message("error.asset.changed").with("detail", "the file was still changing when it was opened");
    auto opened = open_admitted(admitted);
    if (!opened.ok()) return opened.take_error();
    return AssetFile{opened.take_value(), asset_mime_type(admitted.path), admitted.change_ns};
}

std::optional<std::uint64_t> read_asset_into(const AssetFile& file, std::uint64_t start, std::uint64_t length, char* out) {
    std::uint64_t done = 0;
    while (done < length) {
        // A read may return fewer bytes than asked, so the loop continues from where it stopped; a
        // read of zero means the file ended.
        const auto n = file.file.read_at(start + done, out + done, length - done);
        if (!n) return std::nullopt;
        if (*n == 0) break;
        done += *n;
    }
    // What was read is the admitted file's only when it has not changed since.
    if (changed_since_admission(file)) return std::nullopt;
    return done;
}

bool changed_since_admission(const AssetFile& file) {
    // A change time of 0 means none was recorded, and the comparison is skipped.
    return file.change_ns != 0 && file.file.change_time_ns() != file.change_ns;
}

bool read_asset_range(const AssetFile& file, std::uint64_t start, std::uint64_t length, std::string& out) {
    out.resize(length);
    const auto done = read_asset_into(file, start, length, out.data());
    // On failure the string is emptied; on a short read it is cut to what was read.
    out.resize(done.value_or(0));
    return done.has_value();
}

std::optional<AssetParts> read_asset_parts(const AssetFile& file, const std::vector<AssetPart>& parts) {
    // The boundary is made from two GLib random numbers, so each answer gets its own.
    const std::string boundary = "brisklet-" + std::to_string(g_random_int()) + std::to_string(g_random_int());
    auto body = byteranges_body(parts, file.size(), file.mime_type, boundary,
                                [&file](std::uint64_t start, std::uint64_t length, char* out) {
                                    return read_asset_into(file, start, length, out);
                                });
    // A part that fails or comes back short drops the whole answer.
    if (!body) return std::nullopt;
    return AssetParts{"multipart/byteranges; boundary=" + boundary, std::move(*body)};
}

}  // namespace brisklet::shell
