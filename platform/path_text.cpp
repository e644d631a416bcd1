/*
 * Text helpers for paths: components, the "~" form, joining and file URIs. The "~" form compares
 * whole components, so doubled or trailing slashes on either side never change a match.
 */
#include "platform/path_text.h"

#include <algorithm>

#include "base/text.h"

namespace brisklet::platform {

std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // The loop runs once past the last '/' so that the final piece is taken. For example, "/a/"
    // visits at 0, 1 and 3 and keeps only "a".
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) out.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::optional<std::string> home_relative_path(std::string_view path, std::string_view home) {
    const auto p = path_components(path);
    const auto h = path_components(home);
    // A home of "/home/u/" and a path of "/home/u//x" compare as [home,u] against [home,u,x],
    // which gives "~/x".
    if (h.size() > p.size() || !std::equal(h.begin(), h.end(), p.begin())) return std::nullopt;
    std::string out = "~";
    for (std::size_t i = h.size(); i < p.size(); ++i) {
        out += '/';
        out += p[i];
    }
    return out;
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string file_uri(std::string_view absolute_path) { return "file://" + percent_encode(absolute_path, "/"); }

}  // namespace brisklet::platform
