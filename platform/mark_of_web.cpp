/*
 * Judges download marks: a Zone.Identifier text is scanned line by line for its first ZoneId line,
 * and an origin URL is judged by its scheme alone.
 */
#include "platform/mark_of_web.h"

#include <charconv>
#include <cstdint>

#include "base/text.h"

namespace brisklet::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

bool zone_text_from_internet(std::string_view text) {
    // Text that is not valid UTF-8 counts as no mark.
    if (!is_valid_utf8(text)) return false;
    constexpr std::string_view kZone = "ZoneId=";
    while (true) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = trim(line);
        // Only the first ZoneId line decides; any later one is never read.
        if (trimmed.substr(0, kZone.size()) == kZone) {
            std::string_view number = trim(trimmed.substr(kZone.size()));
            if (!number.empty() && number.front() == '+') number.remove_prefix(1);
            // A second sign, as in "ZoneId=++3" or "ZoneId=+-3", is refused.
            if (number.empty() || number.front() == '+' || number.front() == '-') return false;
            std::uint32_t zone = 0;
            const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), zone);
            // Trailing text such as "3x" is refused.
            if (ec != std::errc() || ptr != number.data() + number.size()) return false;
            // "ZoneId= +3\r" gives 3 and true; "ZoneId=2" gives false.
            return zone >= 3;
        }
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + 1);
    }
}

bool origin_url_from_internet(std::string_view url) {
    url = trim(url);
    for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
        if (url.size() > scheme.size() && ascii_lower(url.substr(0, scheme.size())) == scheme) return true;
    }
    return false;
}

}  // namespace brisklet::platform
