#include "app/shell/asset_file.h"

#include <algorithm>

namespace brisklet::shell {

void open_asset_file(const std::filesystem::path& path, AssetFile& out) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    GFileInputStream* stream = info ? g_file_read(file, nullptr, nullptr) : nullptr;
    g_object_unref(file);
    if (info == nullptr) return;
    if (stream != nullptr) {
        out.stream = G_INPUT_STREAM(stream);
        if (const char* type = g_file_info_get_content_type(info)) {
            gchar* mime = g_content_type_get_mime_type(type);
            if (mime) out.mime_type = mime;
            g_free(mime);
        }
        out.size = static_cast<std::uint64_t>(std::max<goffset>(0, g_file_info_get_size(info)));
    }
    g_object_unref(info);
}

bool read_asset_range(AssetFile& file, std::uint64_t start, std::uint64_t length, std::string& out) {
    out.resize(length);
    gsize read = 0;
    const bool ok = g_seekable_seek(G_SEEKABLE(file.stream), static_cast<goffset>(start), G_SEEK_SET, nullptr, nullptr) &&
                    g_input_stream_read_all(file.stream, out.data(), out.size(), &read, nullptr, nullptr);
    out.resize(ok ? read : 0);
    return ok;
}

}  // namespace brisklet::shell
