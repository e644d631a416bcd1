/*
 * Decides whether a file came from the internet by reading one of two extended attributes,
 * preferring a zone record over an origin URL.
 */
#include <sys/xattr.h>

#include <cerrno>

#include <optional>
#include <string>

#include "platform/mark_of_web.h"

namespace brisklet::platform {
namespace {

// Zone records and URLs are short; anything longer is not a mark we read.
constexpr std::size_t kMaxAttribute = 64 * 1024;

std::optional<std::string> attribute(const std::filesystem::path& path, const char* name) {
    std::string value(4096, '\0');
    while (true) {
        const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
        if (n >= 0) {
            value.resize(static_cast<std::size_t>(n));
            return value;
        }
        // Starts with 4096 bytes and, when ERANGE says the value is larger, retries once at 64
        // KiB; a larger value, a missing attribute or any other error yields nothing.
        if (errno != ERANGE || value.size() >= kMaxAttribute) return std::nullopt;
        value.resize(kMaxAttribute);
    }
}

}  // namespace

bool file_from_internet(const std::filesystem::path& path) {
    // A present zone record decides alone, even when it reads as not from the internet.
    if (auto zone = attribute(path, "user.Zone.Identifier")) return zone_text_from_internet(*zone);
    if (auto origin = attribute(path, "user.xdg.origin.url")) return origin_url_from_internet(*origin);
    return false;
}

}  // namespace brisklet::platform
