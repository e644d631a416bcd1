#include "platform/picture_header.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>

namespace brisklet::platform {
namespace {

std::uint32_t byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t be16(std::string_view b, std::size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }
std::uint32_t le16(std::string_view b, std::size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | byte(b, at + 2) << 16; }

std::optional<PictureSize> sized(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return PictureSize{width, height};
}

std::optional<PictureSize> png(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return sized(be32(b, 16), be32(b, 20));
}

std::optional<PictureSize> bmp(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    if (le32(b, 14) == 12) return sized(le16(b, 18), le16(b, 20));
    const auto height = static_cast<std::int32_t>(le32(b, 22));  // negative for rows top-down
    return sized(le32(b, 18), height < 0 ? -static_cast<std::int64_t>(height) : height);
}

// The first frame header (SOF0..SOF15 but DHT, JPG and DAC) after the markers before it.
std::optional<PictureSize> jpeg(std::string_view b) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (byte(b, at) != 0xFF) return std::nullopt;
        const std::uint32_t marker = byte(b, at + 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        const std::uint32_t length = be16(b, at + 2);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (at + 9 > b.size()) return std::nullopt;
            return sized(be16(b, at + 7), be16(b, at + 5));
        }
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
    return std::nullopt;
}

std::optional<PictureSize> webp(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8X") return sized(le24(b, 24) + 1ull, le24(b, 27) + 1ull);
    if (chunk == "VP8L") {
        if (byte(b, 20) != 0x2F) return std::nullopt;
        const std::uint32_t bits = le32(b, 21);
        return sized((bits & 0x3FFF) + 1ull, ((bits >> 14) & 0x3FFF) + 1ull);
    }
    if (chunk == "VP8 ") return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    return std::nullopt;
}

// The first directory's ImageWidth (256) and ImageLength (257) tags.
std::optional<PictureSize> tiff(std::string_view b) {
    const bool little = b[0] == 'I';
    auto u16 = [&](std::size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](std::size_t at) { return little ? le32(b, at) : be32(b, at); };
    const std::uint64_t dir = u32(4);
    if (dir + 2 > b.size()) return std::nullopt;
    const std::uint32_t entries = u16(dir);
    std::uint64_t width = 0, height = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = dir + 2 + 12ull * i;
        if (at + 12 > b.size()) break;
        const std::uint32_t tag = u16(at), type = u16(at + 2);
        const std::uint64_t value = type == 3 ? u16(at + 8) : type == 4 ? u32(at + 8) : 0;
        if (tag == 256) width = value;
        if (tag == 257) height = value;
    }
    return sized(width, height);
}

// The values line of an XPM: the first string after the array's opening brace.
std::optional<PictureSize> xpm(std::string_view b) {
    const std::size_t brace = b.find('{');
    if (brace == std::string_view::npos) return std::nullopt;
    // Comments may stand between the brace and the values.
    std::size_t quote = brace + 1;
    while (quote < b.size() && b[quote] != '"') {
        if (b.substr(quote).starts_with("/*")) {
            const std::size_t end = b.find("*/", quote + 2);
            if (end == std::string_view::npos) return std::nullopt;
            quote = end + 2;
        } else {
            ++quote;
        }
    }
    if (quote >= b.size()) return std::nullopt;
    std::uint64_t numbers[2] = {0, 0};
    std::size_t at = quote + 1;
    for (auto& number : numbers) {
        while (at < b.size() && (b[at] == ' ' || b[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < b.size() && std::isdigit(static_cast<unsigned char>(b[at])) && at - start < 12)
            number = number * 10 + static_cast<std::uint64_t>(b[at++] - '0');
        if (at == start) return std::nullopt;
    }
    return sized(numbers[0], numbers[1]);
}

std::optional<PictureSize> tga(std::string_view b) {
    if (b.size() < 18) return std::nullopt;
    const std::uint32_t type = byte(b, 2);
    if (!(type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11)) return std::nullopt;
    return sized(le16(b, 12), le16(b, 14));
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<PictureSize> picture_size(std::string_view b, std::string_view extension) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return png(b);
    if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return sized(le16(b, 6), le16(b, 8));
    if (b.starts_with("BM")) return bmp(b);
    if (b.starts_with("\xFF\xD8\xFF")) return jpeg(b);
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp(b);
    if (b.size() >= 8 && (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))))
        return tiff(b);
    if (b.starts_with("/* XPM */")) return xpm(b);
    if (lower(extension) == "tga") return tga(b);
    return std::nullopt;
}

std::optional<PictureSize> file_picture_size(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string head(kPictureHeadBytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return picture_size(head, extension);
}

}  // namespace brisklet::platform
