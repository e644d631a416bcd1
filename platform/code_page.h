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

}  // namespace brisklet::platform
