/*
 * Decodes four East Asian Windows code pages into UTF-32 through iconv, encodes UTF-8 into those
 * or CP1252, and picks the code page that a locale's environment implies. A decoder opens one
 * iconv handle per table entry on first use and resets it before each call. decode replaces bad
 * bytes with U+FFFD, while decode_exact rejects the whole input. Encoding opens and closes a fresh
 * converter on every call.
 */
#include "platform/code_page.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include <iconv.h>

namespace brisklet::platform {

namespace {

// The only code pages the decoder knows; their order fixes the slots of the Converters arrays.
constexpr std::array<std::pair<int, const char*>, 4> kCodePages{
    {{932, "CP932"}, {936, "CP936"}, {949, "CP949"}, {950, "CP950"}}};

// iconv_open's failure value, so a slot whose open failed holds the same value as one never
// opened.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

struct CodePageDecoder::Converters {
    std::array<iconv_t, kCodePages.size()> handles;
    // Marks a slot as tried, so a code page iconv could not open is not tried again on later
    // calls.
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
            // The handle is shared by every decode of this code page, so shift state left by the
            // previous input is cleared first.
            iconv(handles[i], nullptr, nullptr, nullptr, nullptr);
            return handles[i];
        }
        // A code page outside the table, such as 1252, has no decoder.
        return kNoConverter;
    }
};

CodePageDecoder::CodePageDecoder() : converters_(std::make_unique<Converters>()) {}
CodePageDecoder::~CodePageDecoder() = default;

namespace {

std::optional<std::u32string> convert(iconv_t cd, std::string_view bytes, bool strict) {
    std::u32string out;
    // Every output character comes from at least one input byte, so four output bytes per input
    // byte plus slack usually holds the whole result; when it does not, E2BIG makes the loop run
    // again. For example, 3 input bytes get a 28-byte buffer.
    std::string buffer(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    auto flush = [&](char* start, char* end) {
        // Only whole 4-byte units are read, low byte first; bytes 41 00 00 00 give U+0041.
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
        // A result other than -1 means all input was converted, so the loop ends.
        if (rc != static_cast<size_t>(-1)) break;
        // The output buffer was full; its contents are already flushed, so the next round refills
        // it from the start.
        if (errno == E2BIG) continue;
        if (strict) return std::nullopt;
        // EILSEQ or EINVAL: replace one byte and go on.
        out.push_back(0xFFFD);
        ++in;
        --in_left;
        // Clears the state left by the bad sequence so that the next byte starts a new character;
        // an incomplete sequence at the end thus becomes one U+FFFD per leftover byte.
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

namespace brisklet::platform {

// The language is the text before the first '_', '.' or '@'. For example, "zh_TW.UTF-8" gives 950,
// "zh_CN" gives 936, and "C" or "en_US" give 1252.
int ansi_code_page_of_locale(std::string_view locale) {
    const std::string_view lang = locale.substr(0, locale.find_first_of("_.@"));
    if (lang == "ja") return 932;
    if (lang == "ko") return 949;
    if (lang == "zh") {
        // The region is read only when '_' follows a two-letter language, so a bare "zh" gives
        // 936.
        const std::string_view region = locale.size() > 2 && locale[2] == '_' ? locale.substr(3, 2) : "";
        return region == "TW" || region == "HK" || region == "MO" ? 950 : 936;
    }
    return 1252;
}

int ansi_code_page() {
    // LC_ALL outranks LC_CTYPE, which outranks LANG; a variable set to an empty value counts as
    // unset.
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return ansi_code_page_of_locale(value);
    }
    return 1252;
}

std::optional<std::string> encode_code_page(int code_page, std::string_view utf8) {
    const char* name = nullptr;
    for (const auto& [number, iconv_name] : kCodePages)
        if (number == code_page) name = iconv_name;
    // 1252 is absent from the decoder table but can still be encoded.
    if (code_page == 1252) name = "CP1252";
    if (!name) return std::nullopt;
    iconv_t cd = iconv_open(name, "UTF-8");
    if (cd == kNoConverter) return std::nullopt;
    std::string out(utf8.size() * 4 + 8, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t in_left = utf8.size();
    char* outp = out.data();
    size_t out_left = out.size();
    // Without //TRANSLIT or //IGNORE a character the code page lacks stops the conversion.
    size_t rc = iconv(cd, &in, &in_left, &outp, &out_left);
    // The call with null input writes any closing shift sequence into the output.
    if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &outp, &out_left);
    iconv_close(cd);
    // A character the target lacks gives nullopt, never partial text.
    if (rc == static_cast<size_t>(-1) || in_left != 0) return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

}  // namespace brisklet::platform
