/*
 * Turns decoded characters into one document's single line of search text. push_pdf_text_string
 * decodes a text string into characters, and push_text_char sorts each one: white space becomes a
 * pending break, invisible and control characters vanish, ligatures split into letters and
 * radicals become their ideographs. write_char appends the result as UTF-8 and resolves any
 * pending break. A break becomes one space, joins a line-end hyphen to the next word, or is
 * dropped between CJK characters. The sink's last_char and char_before_last hold the text's tail
 * so these choices never re-read the text.
 */
#include "core/pdf/text_sink.h"

#include <algorithm>

#include "core/pdf/bytes.h"
#include "core/pdf/unicode_tables.h"
#include "core/pdf/utf.h"

namespace brisklet::pdf {

namespace {

// Each of these ends a word instead of being written. push_text_char tests it before is_dropped,
// so tab, line feed and U+0085 become breaks even though is_dropped also matches them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Soft hyphens, zero-width marks, the byte-order mark, U+FFFD, private-use characters and C0 and
// C1 controls vanish without a break, so a word split by them stays whole.
bool is_dropped(char32_t c) {
    return c == 0xAD || c == 0x2060 || c == 0xFEFF || c == 0xFFFD || (c >= 0x200B && c <= 0x200D) ||
           (c >= 0xE000 && c <= 0xF8FF) || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// U+FB05 and U+FB06 both give "st"; an empty view means the character is no ligature.
std::string_view ligature_letters(char32_t c) {
    switch (c) {
        case 0xFB00: return "ff";
        case 0xFB01: return "fi";
        case 0xFB02: return "fl";
        case 0xFB03: return "ffi";
        case 0xFB04: return "ffl";
        case 0xFB05:
        case 0xFB06: return "st";
        default: return {};
    }
}

struct RadicalPair {
    char16_t radical;
    char16_t ideograph;
};

// Must stay sorted by radical, since radical_ideograph searches it with lower_bound.
constexpr RadicalPair kRadicalSupplement[] = {
    {0x2E8C, 0x5C0F}, {0x2E97, 0x5FC3}, {0x2E9F, 0x6BCD}, {0x2EA0, 0x6C11}, {0x2EA7, 0x725B},
    {0x2EAB, 0x76EE}, {0x2EAC, 0x793A}, {0x2EAE, 0x7AF9}, {0x2EBC, 0x8089}, {0x2EC4, 0x897F},
    {0x2EC5, 0x89C1}, {0x2EC6, 0x89D2}, {0x2EC9, 0x8D1D}, {0x2ECB, 0x8F66}, {0x2ED3, 0x957F},
    {0x2ED4, 0x95E8}, {0x2ED8, 0x9752}, {0x2EDA, 0x9875}, {0x2EDB, 0x98CE}, {0x2EDC, 0x98DE},
    {0x2EDD, 0x98DF}, {0x2EE2, 0x9A6C}, {0x2EE5, 0x9C7C}, {0x2EE6, 0x9E1F}, {0x2EE9, 0x9EC4},
    {0x2EEC, 0x9F50}, {0x2EEE, 0x9F7F}, {0x2EF0, 0x9F99}, {0x2EF3, 0x9F9F},
};

char32_t radical_ideograph(char32_t c) {
    if (char32_t k = kangxi_radical_ideograph(c)) return k;
    // Outside the supplement block the table is not searched. A radical absent from the table
    // gives 0, and the character is kept as it is.
    if (c < 0x2E80 || c > 0x2EFF) return 0;
    auto it = std::lower_bound(std::begin(kRadicalSupplement), std::end(kRadicalSupplement), c,
                               [](const RadicalPair& p, char32_t v) { return p.radical < v; });
    return it != std::end(kRadicalSupplement) && it->radical == c ? it->ideograph : 0;
}

bool is_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x80 && is_unicode_alphabetic(c));
}

// Keeps the text's capacity near its limit instead of doubling far past it.
void reserve_for(std::string& text, size_t extra, uint64_t limit) {
    size_t need = text.size() + extra;
    if (need <= text.capacity()) return;
    size_t want = std::max<size_t>(text.capacity() * 2, 4096);
    // Capacity is held to the text limit plus 8, which covers the space and four-byte character
    // one write may add after text_full last passed. E.g. with a limit of 100, a first reserve
    // asks for 108 bytes, not 4096; need still wins when it is larger.
    want = std::min<size_t>(want, std::min<uint64_t>(kPdfTextLimit, limit) + 8);
    reserve_exact(text, std::max(want, need));
}

void write_char(PdfTextSink& sink, char32_t c) {
    if (sink.text_full()) return;
    std::string& text = sink.text;
    // A pending break is skipped while the text is empty, so the text never starts with a space.
    if (sink.pending != PdfPending::None && !text.empty()) {
        // A line-end hyphen joins the next word only when a lowercase ASCII letter follows and a
        // letter precedes it. E.g. "infor-" then "mation" gives "information", while "A -" then
        // "b" keeps the hyphen and adds a space.
        bool joined = sink.pending == PdfPending::Line && sink.last_char == '-' && c >= 'a' && c <= 'z' &&
                      is_letter(sink.char_before_last);
        if (joined) {
            text.pop_back();
            sink.last_char = sink.char_before_last;
        } else if (!(is_pdf_text_cjk(sink.last_char) && is_pdf_text_cjk(c))) {
            reserve_for(text, 1, sink.text_limit);
            text.push_back(' ');
            sink.char_before_last = sink.last_char;
            sink.last_char = ' ';
        }
    }
    // The pending break is cleared even when it wrote nothing.
    sink.pending = PdfPending::None;
    reserve_for(text, 4, sink.text_limit);
    append_utf8(text, c);
    sink.char_before_last = sink.last_char;
    sink.last_char = c;
}

}  // namespace

bool is_pdf_text_cjk(char32_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

void push_text_char(PdfTextSink& sink, char32_t c) {
    if (is_white_space(c)) {
        sink.word_break();
        return;
    }
    if (is_dropped(c)) return;
    if (std::string_view letters = ligature_letters(c); !letters.empty()) {
        // Each letter goes through write_char, so a pending break is spent on the first letter and
        // a hyphen join can apply to it.
        for (char l : letters) write_char(sink, char32_t(l));
        return;
    }
    if (char32_t ideograph = radical_ideograph(c)) c = ideograph;
    write_char(sink, c);
}

void push_pdf_text_string(PdfTextSink& sink, std::string_view bytes) {
    auto push = [&](char32_t c) { push_text_char(sink, c); };
    if (bytes.starts_with("\xFE\xFF")) {
        for_each_utf16be_char(bytes.substr(2), push);
    } else if (bytes.starts_with("\xEF\xBB\xBF")) {
        for_each_utf8_char(bytes.substr(3), push);
    } else {
        // Bytes without a byte-order mark map one to one onto code points; the uint8_t cast keeps
        // a byte such as 0xE9 from widening to a negative value.
        for (char b : bytes) push(char32_t(static_cast<uint8_t>(b)));
    }
}

}  // namespace brisklet::pdf
