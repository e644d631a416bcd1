#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::platform {

// Converts bytes in a Windows CJK code page (932, 936, 949 or 950) to Unicode characters.
// Holds its converters open; one decoder belongs to one thread.
class CodePageDecoder {
public:
    CodePageDecoder();
    ~CodePageDecoder();
    CodePageDecoder(const CodePageDecoder&) = delete;
    CodePageDecoder& operator=(const CodePageDecoder&) = delete;

    // Lenient: an invalid byte becomes U+FFFD. Nothing when the code page is not supported.
    std::optional<std::u32string> decode(int code_page, std::string_view bytes);
    // Strict: nothing when any byte sequence is invalid or incomplete.
    std::optional<std::u32string> decode_exact(int code_page, std::string_view bytes);

private:
    struct Converters;
    std::unique_ptr<Converters> converters_;
};

// The Windows ANSI code page of a locale name such as "ja_JP.UTF-8": ja 932, ko 949, zh_TW, zh_HK
// and zh_MO 950, other zh 936, anything else (or nothing) 1252.
int ansi_code_page_of_locale(std::string_view locale);

// The ANSI code page of this process's locale, from the first set of LC_ALL, LC_CTYPE and LANG.
int ansi_code_page();

// UTF-8 text in a Windows code page (1252, 932, 936, 949 or 950). Strict: nothing when the text is
// not valid UTF-8, a character has no mapping, or the code page is not supported.
std::optional<std::string> encode_code_page(int code_page, std::string_view utf8);

}  // namespace brisklet::platform
