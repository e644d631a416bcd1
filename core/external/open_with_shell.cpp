#include "core/external/open_with_shell.h"

#include "core/text.h"

namespace brisklet {
namespace {

Message open_failed(const std::string& path_text, std::string_view detail) {
    return Message("error.search.open_failed").with("path", path_text).with("detail", detail);
}

}  // namespace

Status open_with_shell(const std::filesystem::path& path, const platform::ProgramStarter& start) {
    const std::string& native = path.native();
    std::string text = utf8_lossy(native);
    if (native.find('"') != std::string::npos) return open_failed(text, "path contains a quote");
    if (!path.is_absolute() || !platform::is_openable_target(native))
        return open_failed(text, "not an absolute path");
    // The path's own bytes go to the opener, so a name that is not UTF-8 still opens.
    const SysStatus started = platform::open_with_default_app(native, start);
    if (!started.ok()) return open_failed(text, started.error().text);
    return {};
}

}  // namespace brisklet
