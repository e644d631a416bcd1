/*
 * Fills byte buffers from getrandom and turns freshly drawn bytes into lower-case hex text.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

namespace brisklet::platform {

bool fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // Interrupted calls are retried, and short reads continue from the count already
            // filled, so success means every byte was written.
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> random_hex(std::size_t bytes) {
    std::vector<std::uint8_t> drawn(bytes);
    if (!fill_random(drawn)) return std::nullopt;
    std::string out;
    out.reserve(2 * bytes);
    // Each byte becomes two digits, high nibble first; for example, 0x3c gives "3c". The result is
    // twice as long as the byte count.
    for (const std::uint8_t byte : drawn) out += "0123456789abcdef"[byte >> 4], out += "0123456789abcdef"[byte & 15];
    return out;
}

}  // namespace brisklet::platform
