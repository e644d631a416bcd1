/*
 * Decodes the \xNN escapes udev writes into by-label names, copying every other byte as it stands.
 */
#include "platform/disk_places.h"

#include "base/text.h"

namespace brisklet::platform {

std::string unescape_udev_label(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // All four characters must be present: "A\x41" gives "AA", while a trailing "\x4" or a
        // non-hex "\xZZ" is copied unchanged.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x' && hex_digit_value(name[i + 2]) >= 0 &&
            hex_digit_value(name[i + 3]) >= 0) {
            out += static_cast<char>(hex_digit_value(name[i + 2]) * 16 + hex_digit_value(name[i + 3]));
            i += 3;
        } else {
            out += name[i];
        }
    }
    return out;
}

}  // namespace brisklet::platform
