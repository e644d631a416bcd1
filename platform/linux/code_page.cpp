#include "platform/code_page.h"

#include <array>
#include <cerrno>
#include <cstdint>

#include <iconv.h>

namespace brisklet::platform {

namespace {

constexpr std::array<std::pair<int, const char*>, 4> kCodePages{
    {{932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}}};

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

struct CodePageDecoder::Converters {
    std::array<iconv_t, kCodePages.size()> handles;
    std::array<bool, kCodePages.size()> opened{};

    Converters() { handles.fill(kNoConverter); }
    ~Converters() {
        for (iconv_t h : handles)
            if (h != kNoConverter) iconv_close(h);
    }

    iconv_t get(int code_page) {
        for (size_t i = 0; i < kCodePages.size(); ++i) {
            if (kCodePages[i].first != code_page) continue;
            if (!opened[i]) {
                opened[i] = true;
                handles[i] = iconv_open("UTF-32LE", kCodePages[i].second);
            }
            iconv(handles[i], nullptr, nullptr, nullptr, nullptr);
            return handles[i];
        }
        return kNoConverter;
    }
};

CodePageDecoder::CodePageDecoder() : converters_(std::make_unique<Converters>()) {}
CodePageDecoder::~CodePageDecoder() = default;

namespace {

std::optional<std::u32string> convert(iconv_t cd, std::string_view bytes, bool strict) {
    std::u32string out;
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    auto flush = [&](char* start, char* end) {
        for (char* p = start; p + 4 <= end; p += 4) {
            uint32_t c = uint8_t(p[0]) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
                         uint32_t(uint8_t(p[3])) << 24;
            out.push_back(static_cast<char32_t>(c));
        }
    };
    while (in_left > 0) {
        char* outp = buffer.data();
        size_t out_left = buffer.size();
        size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
        flush(buffer.data(), outp);
        if (rc != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (strict) return std::nullopt;
        // EILSEQ or EINVAL: replace one byte and go on.
        out.push_back(0xFFFD);
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace

std::optional<std::u32string> CodePageDecoder::decode(int code_page, std::string_view bytes) {
    iconv_t cd = converters_->get(code_page);
    if (cd == kNoConverter) return std::nullopt;
    return convert(cd, bytes, false);
}

std::optional<std::u32string> CodePageDecoder::decode_exact(int code_page, std::string_view bytes) {
    iconv_t cd = converters_->get(code_page);
    if (cd == kNoConverter) return std::nullopt;
    return convert(cd, bytes, true);
}

}  // namespace brisklet::platform
