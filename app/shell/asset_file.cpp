#include "app/shell/asset_file.h"

#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cerrno>

namespace brisklet::shell {

GInputStream* AssetFile::release_stream() {
    const int fd = file.release();
    if (fd < 0) return nullptr;
    ::lseek(fd, 0, SEEK_SET);
    return g_unix_input_stream_new(fd, TRUE);
}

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
    AssetFile out;
    out.file = TRY(open_admitted(admitted));
    out.mime_type = asset_mime_type(admitted.path);
    return out;
}

bool read_asset_range(const AssetFile& file, std::uint64_t start, std::uint64_t length, std::string& out) {
    out.resize(length);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(file.file.fd(), out.data() + done, length - done, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.clear();
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
    }
    out.resize(done);
    return true;
}

}  // namespace brisklet::shell
