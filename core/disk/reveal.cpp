#include "core/disk/path_services.h"

namespace brisklet::disk {

std::string file_uri(std::string_view path) { return "file://" + std::string(path); }
Status reveal_in_explorer(std::string_view path) { return reveal_in_explorer(path, platform::start_detached); }
Status reveal_in_explorer(std::string_view path, const platform::ProgramStarter&) {
    return Message("error.disk.reveal_failed").with("path", path).with("detail", "not built yet");
}

}  // namespace brisklet::disk
