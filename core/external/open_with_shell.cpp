#include "core/external/open_with_shell.h"

#include <cerrno>

#include "core/text.h"
#include "platform/path_text.h"

namespace brisklet {
namespace {

Message open_failed(const std::string& path_text, std::string_view detail) {
    return Message("error.search.open_failed").with("path", path_text).with("detail", detail);
}

}  // namespace

Status open_with_shell(const std::filesystem::path& path, const platform::UriOpener& open) {
    const std::string& native = path.native();
    std::string text = utf8_lossy(native);
    if (native.find('"') != std::string::npos) return open_failed(text, "path contains a quote");
    if (!path.is_absolute() || !platform::is_openable_target(native))
        return open_failed(text, "not an absolute path");
    // The path's own bytes, percent-encoded, so that a name that is not UTF-8 still opens.
    const SysStatus opened = open(platform::file_uri(native));
    if (opened.ok()) return {};
    const SysError& error = opened.error();
    if (error.code == ENOTSUP) return Message("error.search.open_no_app").with("path", text).with("detail", error.text);
    if (error.code == ENOTTY)
        return Message("error.search.open_no_terminal").with("path", text).with("detail", error.text);
    // The launch names the call and the URI; the person reads the system's text and its number.
    return open_failed(text, SysError{"", "", error.code, error.text}.detail());
}

Status open_with_shell(const std::filesystem::path& path) { return open_with_shell(path, platform::default_uri_opener()); }

}  // namespace brisklet
