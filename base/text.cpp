/*
 * Checks and repairs UTF-8, makes outside names safe to display, and offers small ASCII,
 * hexadecimal and percent-encoding helpers. Validation skips runs of ASCII quickly, then checks
 * each multi-byte sequence with sequence_at against lead_rule's table. first_invalid finds the
 * first bad position, so valid input is returned without being rebuilt. replace_from copies the
 * valid prefix and repairs the rest. visible_name depends on utf8_lossy's output being
 * well-formed, so it can decode code points from lead bytes alone before escaping hidden ones.
 * isolated_name wraps that result in direction isolates.
 */
#include "base/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

namespace brisklet {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
    std::size_t length;  // bytes taken: the whole sequence, or its maximal ill-formed prefix
    bool valid;
};

// The allowed range of the second byte after a lead byte; later bytes are always 80..BF.
struct LeadRule {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

// Continuation bytes, C0, C1 and F5 to FF get length 0, which means a one-byte error. The narrower
// second-byte ranges after E0 and F0 reject overlong forms.
LeadRule lead_rule(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};  // excludes the surrogates
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

// Requires `pos < bytes.size()`. "E2 82" at the end of the input returns {2, false}, so both bytes
// become one replacement. "E0 80" fails at the second byte and returns {1, false}.
Sequence sequence_at(std::string_view bytes, std::size_t pos) {
    auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) return {1, true};
    LeadRule rule = lead_rule(lead);
    if (rule.length == 0) return {1, false};
    for (std::size_t k = 1; k < rule.length; ++k) {
        if (pos + k >= bytes.size()) return {k, false};
        auto c = static_cast<unsigned char>(bytes[pos + k]);
        unsigned char low = k == 1 ? rule.second_low : 0x80;
        unsigned char high = k == 1 ? rule.second_high : 0xBF;
        if (c < low || c > high) return {k, false};
    }
    return {rule.length, true};
}

// Steps over ASCII eight bytes at a time; most Office XML is mostly ASCII.
std::size_t skip_ascii(std::string_view bytes, std::size_t pos) {
    while (pos + 8 <= bytes.size()) {
        std::uint64_t word;
        // memcpy reads the eight bytes without any alignment requirement. A high bit anywhere in
        // the word ends the fast loop, and the byte loop below then finds the exact position.
        std::memcpy(&word, bytes.data() + pos, 8);
        if (word & 0x8080808080808080ull) break;
        pos += 8;
    }
    while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    return pos;
}

// Position of the first ill-formed sequence, or the size when there is none.
std::size_t first_invalid(std::string_view bytes) {
    std::size_t pos = 0;
    while (true) {
        pos = skip_ascii(bytes, pos);
        if (pos >= bytes.size()) return bytes.size();
        Sequence s = sequence_at(bytes, pos);
        if (!s.valid) return pos;
        pos += s.length;
    }
}

std::string replace_from(std::string_view bytes, std::size_t pos) {
    std::string out;
    out.reserve(bytes.size() + 16);
    // Everything before `pos` is already known to be valid, so it is copied in one append.
    out.append(bytes.substr(0, pos));
    while (pos < bytes.size()) {
        std::size_t ascii_end = skip_ascii(bytes, pos);
        out.append(bytes.substr(pos, ascii_end - pos));
        pos = ascii_end;
        if (pos >= bytes.size()) break;
        Sequence s = sequence_at(bytes, pos);
        if (s.valid)
            out.append(bytes.substr(pos, s.length));
        else
            out.append(kReplacement);
        // A bad sequence advances by its maximal ill-formed prefix: "F0 90 41" yields one
        // replacement followed by "A".
        pos += s.length;
    }
    return out;
}

// Controls (C0, DEL, C1), the line and paragraph separators, and every format character
// (category Cf, Unicode 15): direction controls and marks, zero-width spaces and joiners, word
// joiner and invisible operators, the byte order mark, interlinear annotation and tag characters.
constexpr struct {
    char32_t first, last;
} kHiddenInNames[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

// A linear scan over the ranges; the first range that contains the code point decides.
bool is_hidden_in_name(char32_t code) {
    for (const auto& range : kHiddenInNames)
        if (code >= range.first && code <= range.last) return true;
    return false;
}

}  // namespace

std::string visible_name(std::string_view bytes) {
    const std::string text = utf8_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // Trusting the lead byte is sound only because `text` came from utf8_lossy. For example, a
        // lead byte from E0 to EF means three bytes.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The lead byte's payload mask: 0x7F >> 2 is 0x1F for two bytes, 0x0F for three and 0x07
        // for four.
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (is_hidden_in_name(code)) {
            char shown[16];
            // U+200B becomes "[U+200B]". %04X pads to at least four digits, and five-digit code
            // points need nine characters plus the terminator, which fits in 16.
            std::snprintf(shown, sizeof shown, "[U+%04X]", static_cast<unsigned>(code));
            out += shown;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string utf8_lossy(std::string_view bytes) {
    std::size_t bad = first_invalid(bytes);
    // Valid input is copied once as it is; only invalid input goes through the repair loop.
    if (bad == bytes.size()) return std::string(bytes);
    return replace_from(bytes, bad);
}

std::string utf8_lossy(std::string&& bytes) {
    std::size_t bad = first_invalid(bytes);
    // The rvalue overload hands back the caller's buffer when nothing needs repair.
    if (bad == bytes.size()) return std::move(bytes);
    return replace_from(bytes, bad);
}

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two following hex digits is kept literally, so "%4g" stays "%4g". Decoded
        // bytes may be any value, including 0.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_digit_value(text[i + 1]);
            const int low = hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// A space becomes "%20"; passing "/" in `also_plain` keeps slashes as they are.
std::string percent_encode(std::string_view bytes, std::string_view also_plain) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || also_plain.find(byte) != std::string_view::npos) {
            out += byte;
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// The visible form is built before wrapping, so no hidden direction control inside the name can
// escape the isolate pair.
std::string isolated_name(std::string_view name) { return "\u2068" + visible_name(name) + "\u2069"; }

}  // namespace brisklet
