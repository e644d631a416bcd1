/*
 * Carries paths to pages and back: UTF-8 paths pass as they are, others become file URIs, which
 * path_from_page strips and percent-decodes.
 */
#include "core/page_path.h"

#include "core/text.h"
#include "platform/path_text.h"

namespace brisklet {

std::string page_path(std::string_view path) {
    if (is_valid_utf8(path)) return std::string(path);
    return platform::file_uri(path);
}

std::string path_from_page(std::string_view text) {
    std::string_view encoded = text;
    // Each prefix is cut just before its path's leading slash, so the decoded path stays absolute.
    if (encoded.starts_with("file:///")) {
        encoded.remove_prefix(7);
    } else if (encoded.starts_with("file://localhost/")) {
        encoded.remove_prefix(16);
    } else {
        return std::string(text);
    }
    std::string path = percent_decode(encoded);
    if (path.find('\0') != std::string::npos) return std::string(text);
    return path;
}

}  // namespace brisklet
