#include "platform/picture_header.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace brisklet::platform {
namespace {

std::uint32_t byte(std::string_view b, std::size_t at) { return static_cast<unsigned char>(b[at]); }
std::uint32_t be16(std::string_view b, std::size_t at) { return byte(b, at) << 8 | byte(b, at + 1); }
std::uint32_t le16(std::string_view b, std::size_t at) { return byte(b, at) | byte(b, at + 1) << 8; }
std::uint32_t be32(std::string_view b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
std::uint32_t le32(std::string_view b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
std::uint32_t le24(std::string_view b, std::size_t at) { return le16(b, at) | byte(b, at + 2) << 16; }

// The first bytes, where every kind but those walked below and XPM states its size.
constexpr std::size_t kHeadBytes = 4 * 1024;
// An XPM's values line is looked for this far: comments may come before it.
constexpr std::size_t kXpmBytes = 256 * 1024;
// Pieces are fetched this large, so that walking small records costs few reads.
constexpr std::size_t kPieceBytes = 64 * 1024;
// Pictures inline in inline pictures are looked into this deep.
constexpr int kInlineDepth = 4;
// An SVG's markup is looked through this far for inline pictures.
constexpr std::size_t kSvgTextBytes = 16 << 20;

// The picture's bytes through one held piece, within kPictureReadBytes fetched in all.
class Reader {
public:
    explicit Reader(const PictureBytes& read) : read_(read) {}

    // [at, at + n), fewer at the picture's end; empty once the budget is spent. Valid until the
    // next get.
    std::string_view get(std::uint64_t at, std::size_t n) {
        const bool inside = at >= held_at_ && at - held_at_ <= held_.size();
        if (inside && (at + n <= held_at_ + held_.size() || held_whole_to_end_))
            return std::string_view(held_).substr(at - held_at_, n);
        const std::size_t want = std::max(n, kPieceBytes);
        if (fetched_ + want > kPictureReadBytes) return {};
        held_ = read_(at, want);
        held_at_ = at;
        held_whole_to_end_ = held_.size() < want;
        fetched_ += held_.size();
        return std::string_view(held_).substr(0, n);
    }

private:
    const PictureBytes& read_;
    std::string held_;
    std::uint64_t held_at_ = 0;
    bool held_whole_to_end_ = false;
    std::uint64_t fetched_ = 0;
};

std::optional<PictureSize> sized(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    return PictureSize{width, height};
}

std::optional<PictureSize> larger(std::optional<PictureSize> a, std::optional<PictureSize> b) {
    if (!a) return b;
    if (!b) return a;
    return b->pixels() > a->pixels() ? b : a;
}

bool is_png(std::string_view b) { return b.starts_with("\x89PNG\r\n\x1a\n"); }

std::optional<PictureSize> png(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return sized(be32(b, 16), be32(b, 20));
}

// The size in a bitmap information header (a BMP's after its file header, an icon entry's
// alone); `halved` for an icon's, whose height counts its mask too.
std::optional<PictureSize> bitmap_info(std::string_view b, bool halved) {
    if (b.size() < 12) return std::nullopt;
    std::uint64_t width = 0, height = 0;
    if (le32(b, 0) == 12) {
        width = le16(b, 4);
        height = le16(b, 6);
    } else {
        width = le32(b, 4);
        const auto signed_height = static_cast<std::int32_t>(le32(b, 8));  // negative for rows top-down
        height = signed_height < 0 ? -static_cast<std::int64_t>(signed_height) : signed_height;
    }
    return sized(width, halved ? (height + 1) / 2 : height);
}

std::optional<PictureSize> bmp(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    return bitmap_info(b.substr(14), false);
}

// The frame header (SOF0..SOF15 but DHT, JPG and DAC), found by walking the segments before it
// by their lengths: metadata of any size may come first (ITU T.81 annex B).
std::optional<PictureSize> jpeg(Reader& r) {
    std::uint64_t at = 2;
    for (;;) {
        const std::string_view b = r.get(at, 9);
        if (b.size() < 2 || byte(b, 0) != 0xFF) return std::nullopt;
        const std::uint32_t marker = byte(b, 1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (b.size() < 4) return std::nullopt;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (b.size() < 9) return std::nullopt;
            return sized(be16(b, 7), be16(b, 5));
        }
        const std::uint32_t length = be16(b, 2);
        if (length < 2) return std::nullopt;
        at += 2 + length;
    }
}

// The bytes a colour table flag and size take (GIF89a, sections 18 and 20).
std::uint64_t gif_table(std::uint32_t flags) { return flags & 0x80 ? 3ull << ((flags & 7) + 1) : 0; }

// Past a run of data sub-blocks; false when it is cut short.
bool skip_sub_blocks(Reader& r, std::uint64_t& at) {
    for (;;) {
        const std::string_view b = r.get(at, 1);
        if (b.empty()) return false;
        at += 1 + byte(b, 0);
        if (byte(b, 0) == 0) return true;
    }
}

// The canvas every frame fits in: the logical screen, widened by each frame's image descriptor
// that passes it, as decoders widen it.
std::optional<PictureSize> gif(Reader& r, std::string_view head) {
    std::uint64_t width = le16(head, 6), height = le16(head, 8);
    // A header cut after the screen's size says that size.
    if (head.size() < 13) return sized(width, height);
    std::uint64_t at = 13 + gif_table(byte(head, 10));
    for (bool more = true; more;) {
        const std::string_view b = r.get(at, 10);
        if (b.empty()) break;
        switch (byte(b, 0)) {
        case 0x2C:  // an image descriptor
            if (b.size() < 10) {
                more = false;
                break;
            }
            width = std::max<std::uint64_t>(width, le16(b, 1) + std::uint64_t{le16(b, 5)});
            height = std::max<std::uint64_t>(height, le16(b, 3) + std::uint64_t{le16(b, 7)});
            at += 10 + gif_table(byte(b, 9)) + 1;  // and the LZW code size
            more = skip_sub_blocks(r, at);
            break;
        case 0x21:  // an extension
            at += 2;
            more = skip_sub_blocks(r, at);
            break;
        default:  // the trailer, or bytes that are no block
            more = false;
        }
    }
    return sized(width, height);
}

// The largest picture of an icon or cursor directory: each entry's own PNG or bitmap header,
// else the size its directory entry states.
std::optional<PictureSize> icon(Reader& r, std::string_view head) {
    // Reserved 0, type 1 (icon) or 2 (cursor), at least one entry whose reserved byte is 0.
    if (head.size() < 22 || le16(head, 4) == 0 || byte(head, 9) != 0) return std::nullopt;
    const std::uint32_t count = le16(head, 4);
    std::optional<PictureSize> largest;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A copy: the next read replaces the piece it is in.
        const std::string entry(r.get(6 + 16ull * i, 16));
        if (entry.size() < 16) break;
        std::optional<PictureSize> size;
        const std::string_view picture = r.get(le32(entry, 12), 26);
        if (is_png(picture)) size = png(picture);
        else if (picture.size() >= 14 && le32(picture, 0) >= 40 && le32(picture, 0) <= 124 && le16(picture, 12) == 1)
            size = bitmap_info(picture, true);
        if (!size) size = sized(byte(entry, 0) == 0 ? 256 : byte(entry, 0), byte(entry, 1) == 0 ? 256 : byte(entry, 1));
        largest = larger(largest, size);
    }
    return largest;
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

// The first directory's ImageWidth (256) and ImageLength (257) tags, wherever the directory sits.
std::optional<PictureSize> tiff(Reader& r, std::string_view head) {
    const bool little = head[0] == 'I';
    auto u16 = [&](std::string_view b, std::size_t at) { return little ? le16(b, at) : be16(b, at); };
    auto u32 = [&](std::string_view b, std::size_t at) { return little ? le32(b, at) : be32(b, at); };
    const std::uint64_t dir = u32(head, 4);
    const std::string_view count = r.get(dir, 2);
    if (count.size() < 2) return std::nullopt;
    const std::uint32_t entries = u16(count, 0);
    const std::string_view b = r.get(dir + 2, 12ull * entries);
    std::uint64_t width = 0, height = 0;
    for (std::size_t at = 0; at + 12 <= b.size(); at += 12) {
        const std::uint32_t tag = u16(b, at), type = u16(b, at + 2);
        const std::uint64_t value = type == 3 ? u16(b, at + 8) : type == 4 ? u32(b, at + 8) : 0;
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

std::optional<PictureSize> sized_bytes(std::string_view bytes, std::string_view extension, int depth);

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The end of a data: address in markup: a quote, a closing parenthesis or a tag's bracket.
bool ends_address(char c) { return c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == '&'; }

// The bytes of a data: address's payload, from `at` on (RFC 2397; white space in base64 skipped
// as browsers skip it).
std::string payload(std::string_view text, std::size_t at, bool base64) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (; at < text.size() && !ends_address(text[at]); ++at) {
        const char c = text[at];
        if (base64) {
            const int value = base64_value(c);
            if (value < 0) {
                if (c == '=' || std::isspace(static_cast<unsigned char>(c))) continue;
                break;
            }
            bits = bits << 6 | static_cast<std::uint32_t>(value);
            held += 6;
            if (held >= 8) {
                held -= 8;
                out.push_back(static_cast<char>(bits >> held & 0xFF));
            }
        } else if (c == '%' && at + 2 < text.size() && hex_value(text[at + 1]) >= 0 && hex_value(text[at + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[at + 1]) << 4 | hex_value(text[at + 2])));
            at += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The largest of the pictures an SVG holds inline as data:image/ addresses.
std::optional<PictureSize> svg(std::string_view text, int depth) {
    if (depth >= kInlineDepth) return std::nullopt;
    const std::string folded = lower(text);
    std::optional<PictureSize> largest;
    for (std::size_t at = folded.find("data:image/"); at != std::string::npos; at = folded.find("data:image/", at + 1)) {
        const std::size_t type_at = at + 11;
        const std::size_t comma = folded.find(',', type_at);
        if (comma == std::string::npos || comma - type_at > 200) continue;
        const std::string_view type = std::string_view(folded).substr(type_at, comma - type_at);
        const std::string_view subtype = type.substr(0, type.find(';'));
        const bool base64 = type.find(";base64") != std::string_view::npos;
        const std::string extension = subtype == "svg+xml" ? "svg" : subtype == "jpeg" ? "jpg" : std::string(subtype);
        largest = larger(largest, sized_bytes(payload(text, comma + 1, base64), extension, depth + 1));
    }
    return largest;
}

std::optional<PictureSize> sized_read(const PictureBytes& read, std::string_view extension, int depth) {
    Reader r(read);
    const std::string ext = lower(extension);
    if (ext == "svg") {
        std::string text;
        for (std::string_view piece; text.size() < kSvgTextBytes && !(piece = r.get(text.size(), kPieceBytes)).empty();)
            text.append(piece);
        return svg(text, depth);
    }
    const std::string head(r.get(0, kHeadBytes));
    const std::string_view b = head;
    if (is_png(b)) return png(b);
    if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return gif(r, b);
    if (b.starts_with("BM")) return bmp(b);
    if (b.starts_with("\xFF\xD8\xFF")) return jpeg(r);
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp(b);
    if (b.size() >= 8 && (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))))
        return tiff(r, b);
    if (b.starts_with("/* XPM */")) return xpm(r.get(0, kXpmBytes));
    if (ext == "tga") return tga(b);
    if (b.starts_with(std::string_view("\0\0\1\0", 4)) || b.starts_with(std::string_view("\0\0\2\0", 4)))
        return icon(r, b);
    return std::nullopt;
}

std::optional<PictureSize> sized_bytes(std::string_view bytes, std::string_view extension, int depth) {
    const PictureBytes read = [bytes](std::uint64_t offset, std::size_t size) {
        return offset >= bytes.size() ? std::string() : std::string(bytes.substr(offset, size));
    };
    return sized_read(read, extension, depth);
}

}  // namespace

std::optional<PictureSize> picture_size(const PictureBytes& read, std::string_view extension) {
    return sized_read(read, extension, 0);
}

std::optional<PictureSize> picture_size(std::string_view bytes, std::string_view extension) {
    return sized_bytes(bytes, extension, 0);
}

std::optional<PictureSize> file_picture_size(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const PictureBytes read = [fd](std::uint64_t offset, std::size_t size) {
        std::string out(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(offset + got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
        return out;
    };
    std::string extension = path.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    auto size = picture_size(read, extension);
    ::close(fd);
    return size;
}

}  // namespace brisklet::platform
