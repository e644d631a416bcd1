/*
 * Builds the character tables used to read simple-font codes and glyph names.
 * standard_encoding_table maps printable ASCII to itself and every other code to kNoChar, then
 * overlays codes chosen by the base name and the font kind. glyph_name_table is built once from
 * space-separated name lists, each numbered up from a starting code point. glyph_name_char looks a
 * name up there first and only then parses the uniXXXX and uXXXX forms.
 */
#include "core/pdf/encodings.h"

#include "core/pdf/utf.h"

namespace brisklet::pdf {

namespace {

// Values for codes 0x80 through 0x9F, in code order; apply_win_ansi copies them into the table.
constexpr char16_t kWinAnsi80[32] = {
    0x20AC, 0x2022, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x2022, 0x017D, 0x2022,
    0x2022, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x2022, 0x017E, 0x0178,
};

// Values for codes 0x80 through 0xFF, in code order, copied whole for MacRomanEncoding.
constexpr char16_t kMacRoman80[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// add_names numbers these from U+0020, one per name, so "space" is 0x20 and "exclam" 0x21;
// inserting or dropping a name shifts every later character.
constexpr const char* kGlyphNamesAscii =
    "space exclam quotedbl numbersign dollar percent ampersand quotesingle parenleft parenright asterisk plus "
    "comma hyphen period slash zero one two three four five six seven eight nine colon semicolon less equal "
    "greater question at A B C D E F G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash bracketright "
    "asciicircum underscore grave a b c d e f g h i j k l m n o p q r s t u v w x y z braceleft bar braceright "
    "asciitilde";

constexpr const char* kGlyphNamesLatin1 =
    "exclamdown cent sterling currency yen brokenbar section dieresis copyright ordfeminine guillemotleft "
    "logicalnot softhyphen registered macron degree plusminus twosuperior threesuperior acute mu paragraph "
    "periodcentered cedilla onesuperior ordmasculine guillemotright onequarter onehalf threequarters "
    "questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave Eacute Ecircumflex "
    "Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde Ograve Oacute Ocircumflex Otilde Odieresis "
    "multiply Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn germandbls agrave aacute acircumflex "
    "atilde adieresis aring ae ccedilla egrave eacute ecircumflex edieresis igrave iacute icircumflex "
    "idieresis eth ntilde ograve oacute ocircumflex otilde odieresis divide oslash ugrave uacute ucircumflex "
    "udieresis yacute thorn ydieresis";

// Names are split on single spaces, so a doubled space would add an empty name and use up a code.
// emplace keeps the first character when a name repeats. The keys are views into `names`, so it
// must outlive the table; the literals passed here have static storage.
void add_names(std::unordered_map<std::string_view, char32_t>& table, std::string_view names, char32_t first) {
    char32_t c = first;
    size_t pos = 0;
    while (pos < names.size()) {
        size_t end = names.find(' ', pos);
        if (end == std::string_view::npos) end = names.size();
        table.emplace(names.substr(pos, end - pos), c++);
        pos = end + 1;
    }
}

// Sets only these twelve codes; every other entry keeps the value it already had.
void apply_standard_entries(SimpleEncodingTable& t) {
    t[0xAE] = 0xFB01;
    t[0xAF] = 0xFB02;
    t[0xE1] = 0x00C6;
    t[0xE8] = 0x0141;
    t[0xE9] = 0x00D8;
    t[0xEA] = 0x0152;
    t[0xF1] = 0x00E6;
    t[0xF5] = 0x0131;
    t[0xF8] = 0x0142;
    t[0xF9] = 0x00F8;
    t[0xFA] = 0x0153;
    t[0xFB] = 0x00DF;
}

// Codes 0xA0 to 0xFF map to the same code point, so 0xE9 gives U+00E9.
void apply_win_ansi(SimpleEncodingTable& t) {
    for (int i = 0; i < 32; ++i) t[0x80 + i] = kWinAnsi80[i];
    for (int c = 0xA0; c <= 0xFF; ++c) t[c] = char32_t(c);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Example: "0041" gives 0x41, while "D800" and "110000" give nothing, because surrogates and
// values past U+10FFFF are rejected. Callers pass four to six digits, so v stays well inside 32
// bits.
std::optional<char32_t> hex_scalar(std::string_view digits) {
    char32_t v = 0;
    for (char c : digits) {
        if (!is_hex(c)) return std::nullopt;
        v = v * 16 + char32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return std::nullopt;
    return v;
}

// False past the end of s, and false on a UTF-8 continuation byte (10xxxxxx).
bool starts_character(std::string_view s, size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

}  // namespace

SimpleEncodingTable standard_encoding_table(std::optional<std::string_view> base, bool truetype) {
    SimpleEncodingTable t;
    t.fill(kNoChar);
    for (int c = 0x20; c <= 0x7E; ++c) t[c] = char32_t(c);
    if (base && *base == "WinAnsiEncoding") {
        apply_win_ansi(t);
        // Only a named WinAnsi base maps 0xAD to '-'; a TrueType font with no base name keeps
        // U+00AD from apply_win_ansi.
        t[0xAD] = '-';
    } else if (base && *base == "MacRomanEncoding") {
        for (int i = 0; i < 128; ++i) t[0x80 + i] = kMacRoman80[i];
    } else if (base) {
        // Any other base name, unknown ones included, gets the standard entries.
        apply_standard_entries(t);
    } else if (truetype) {
        apply_win_ansi(t);
    } else {
        apply_standard_entries(t);
        // Codes 0x0B to 0x0F give the five characters that glyph_name_table assigns to ff, fi, fl,
        // ffi and ffl.
        for (int i = 0; i < 5; ++i) t[0x0B + i] = 0xFB00 + char32_t(i);
    }
    return t;
}

const std::unordered_map<std::string_view, char32_t>& glyph_name_table() {
    // C++ runs this local static's initialiser once, even when several threads make the first call
    // together.
    static const auto table = [] {
        std::unordered_map<std::string_view, char32_t> t;
        add_names(t, kGlyphNamesAscii, 0x20);
        add_names(t, kGlyphNamesLatin1, 0xA1);
        // The ligatures, which the standard encoding's own codes give as well.
        add_names(t, "ff fi fl ffi ffl", 0xFB00);
        return t;
    }();
    return table;
}

std::optional<char32_t> glyph_name_char(std::string_view name) {
    if (!is_valid_utf8(name)) return std::nullopt;
    // Everything from the first dot on is dropped, so "a.sc" looks up "a" and ".notdef" becomes
    // empty and gives nothing.
    name = name.substr(0, name.find('.'));
    if (name.empty()) return std::nullopt;
    const auto& table = glyph_name_table();
    if (auto it = table.find(name); it != table.end()) return it->second;
    // A uni name longer than seven bytes uses only the four digits after "uni" when byte 7 begins
    // a character, so "uni00410042" gives 0x41. When byte 7 is a continuation byte, the uXXXX test
    // below fails on length and nothing is returned.
    if (name.starts_with("uni") && name.size() >= 7 && (name.size() == 7 || starts_character(name, 7)))
        return hex_scalar(name.substr(3, 4));
    // The table is searched first, so names such as "ugrave" never get here. "u1F600" gives
    // 0x1F600, while "uni41" fails on the non-hex "n".
    if (name[0] == 'u' && name.size() >= 5 && name.size() <= 7) return hex_scalar(name.substr(1));
    return std::nullopt;
}

}  // namespace brisklet::pdf
