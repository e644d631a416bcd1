#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisklet::pdf {

enum class PdfTokenKind : uint8_t { Number, String, Name, Keyword, ArrayOpen, ArrayClose, DictOpen, DictClose };

// One lexical token. Keywords, and names and literal strings that need no unescaping, view the
// input bytes; decoded strings and names own their bytes.
struct PdfToken {
    PdfTokenKind kind = PdfTokenKind::Keyword;
    double number = 0;

    std::string_view bytes() const { return owned_ ? std::string_view(decoded_) : view_; }
    bool is_keyword(std::string_view word) const { return kind == PdfTokenKind::Keyword && view_ == word; }
    bool is_integer() const;
    std::string take_bytes() { return owned_ ? std::move(decoded_) : std::string(view_); }

    void set_view(std::string_view view) { view_ = view; owned_ = false; }
    void set_owned(std::string bytes) { decoded_ = std::move(bytes); owned_ = true; }

private:
    std::string_view view_;
    std::string decoded_;
    bool owned_ = false;
};

namespace pdf_char {
inline constexpr uint8_t kWhite = 1;
inline constexpr uint8_t kDelimiter = 2;
inline constexpr uint8_t kSkipped = 4;  // white space, ")", "{" and "}"

struct ClassTable {
    uint8_t v[256] = {};
};

constexpr ClassTable make_classes() {
    ClassTable t;
    const char white[] = {0, '\t', '\n', '\f', '\r', ' '};
    const char delimiters[] = "%()/<>[]{}";
    for (char c : white) t.v[static_cast<unsigned char>(c)] = kWhite | kSkipped;
    for (int i = 0; delimiters[i]; ++i) t.v[static_cast<unsigned char>(delimiters[i])] = kDelimiter;
    t.v[static_cast<unsigned char>(')')] |= kSkipped;
    t.v[static_cast<unsigned char>('{')] |= kSkipped;
    t.v[static_cast<unsigned char>('}')] |= kSkipped;
    return t;
}

inline constexpr ClassTable kClasses = make_classes();
}  // namespace pdf_char

inline bool pdf_is_white(unsigned char c) { return pdf_char::kClasses.v[c] & pdf_char::kWhite; }
inline bool pdf_is_delimiter(unsigned char c) { return pdf_char::kClasses.v[c] & pdf_char::kDelimiter; }
inline bool pdf_is_regular(unsigned char c) {
    return (pdf_char::kClasses.v[c] & (pdf_char::kWhite | pdf_char::kDelimiter)) == 0;
}
inline int pdf_hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The next token at or after `pos`, and moves `pos` past it; nothing at the end of the input.
std::optional<PdfToken> next_pdf_token(std::string_view data, size_t& pos);

// As next_pdf_token, but fills `token` in place (no allocation for keywords and plain names).
bool next_pdf_token_into(std::string_view data, size_t& pos, PdfToken& token);

}  // namespace brisklet::pdf
