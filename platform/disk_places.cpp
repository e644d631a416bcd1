#include "platform/disk_places.h"

namespace brisklet::platform {

std::string unescape_udev_label(std::string_view name) { return std::string(name); }

}  // namespace brisklet::platform
