#include "platform/mark_of_web.h"

#include <charconv>
#include <cstdint>

namespace brisklet::platform {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

bool zone_text_from_internet(std::string_view text) {
    if (!valid_utf8(text)) return false;
    constexpr std::string_view kZone = "ZoneId=";
    while (true) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = trim(line);
        if (trimmed.substr(0, kZone.size()) == kZone) {
            std::string_view number = trim(trimmed.substr(kZone.size()));
            if (!number.empty() && number.front() == '+') number.remove_prefix(1);
            if (number.empty() || number.front() == '+' || number.front() == '-') return false;
            std::uint32_t zone = 0;
            const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), zone);
            if (ec != std::errc() || ptr != number.data() + number.size()) return false;
            return zone >= 3;
        }
        if (end == std::string_view::npos) return false;
        text.remove_prefix(end + 1);
    }
}

bool origin_url_from_internet(std::string_view url) {
    url = trim(url);
    for (std::string_view scheme : {"http://", "https://", "ftp://"}) {
        if (url.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != scheme[i]) same = false;
        }
        if (same) return true;
    }
    return false;
}

}  // namespace brisklet::platform
