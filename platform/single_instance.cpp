/*
 * Joins a hand-off message's arguments with NUL bytes and splits received bytes back into
 * arguments, first replacing every byte that does not begin a well-formed UTF-8 sequence with
 * U+FFFD.
 */
#include "platform/single_instance.h"

#include <cstdint>

namespace brisklet::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 when the bytes there are not one.
std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = b(i);
    if (lead < 0x80) return 1;
    std::size_t len = 0;
    // The second byte's bounds narrow per lead to reject overlong forms, surrogates and code
    // points above U+10FFFF; later continuation bytes keep 0x80 to 0xBF.
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid, so each of its bytes is
    // replaced.
    if (i + len > s.size()) return 0;
    if (b(i + 1) < lo || b(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
    return len;
}

// Invalid sequences become one U+FFFD per maximal invalid prefix byte.
std::string decode_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = valid_sequence_length(s, i);
        // Example: "\xE0\x80" gives two U+FFFD: 0x80 is below E0's lower bound 0xA0, and then 0x80
        // alone is no lead byte.
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        out.append(s.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace

std::string join_instance_message(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // An empty list joins to an empty string, which splits back into one empty piece.
        if (i > 0) out.push_back('\0');
        out += args[i];
    }
    return out;
}

std::vector<std::string> split_instance_message(std::string_view bytes) {
    const std::string text = decode_lossy(bytes);
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
}

}  // namespace brisklet::platform
