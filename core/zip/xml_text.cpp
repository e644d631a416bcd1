/*
 * Decodes XML character and entity references and reads attributes from the raw text of a start
 * tag, as slices of that text. decode_xml_entities finds each '&' and hands the body before ';' to
 * append_entity, which tries the named entities, then character_reference, whose code point
 * append_utf8 encodes. The attribute readers walk the text with next_attribute, which narrows its
 * view argument past each quoted value, so each call resumes where the last stopped. Only the
 * values returned by name are decoded.
 */
#include "core/zip/xml_text.h"

#include <cstdint>

#include "core/zip/xml_scanner.h"

namespace brisklet::zip {

namespace {

// An entity body longer than this is not looked at, which keeps decoding linear.
constexpr std::size_t kMaxEntityBody = 9;

// Encodes a code point as one to four UTF-8 bytes. Callers pass only values character_reference
// accepted: at most 0x10FFFF and no surrogates. For U+00E9 the two-byte branch gives 0xC0|3 = 0xC3
// and 0x80|0x29 = 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Hex letters get 10 to 15 whatever the radix, and the final test rejects any digit not below the
// radix. So 'a' under radix 10 gives 10 and returns -1.
int digit_value(char c, int radix) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < radix ? v : -1;
}

// Digits with an optional leading "+"; none when empty or not all digits. Bodies are at
// most nine characters, so the value cannot overflow.
std::optional<std::uint32_t> parse_number(std::string_view digits, int radix) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = digit_value(c, radix);
        if (d < 0) return std::nullopt;
        value = value * static_cast<std::uint32_t>(radix) + static_cast<std::uint32_t>(d);
    }
    return value;
}

// Accepts '#' followed by decimal digits, or '#x'/'#X' followed by hex digits. Values above
// 0x10FFFF, and those in the surrogate range 0xD800 to 0xDFFF, yield none, so the caller leaves
// the reference as written.
std::optional<std::uint32_t> character_reference(std::string_view body) {
    if (!body.starts_with('#')) return std::nullopt;
    body.remove_prefix(1);
    std::optional<std::uint32_t> cp;
    if (body.starts_with('x') || body.starts_with('X'))
        cp = parse_number(body.substr(1), 16);
    else
        cp = parse_number(body, 10);
    if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
    return cp;
}

// Appends what the entity body stands for; false when it is not one we decode.
bool append_entity(std::string& out, std::string_view body) {
    if (body == "lt") out += '<';
    else if (body == "gt") out += '>';
    else if (body == "amp") out += '&';
    else if (body == "quot") out += '"';
    else if (body == "apos") out += '\'';
    else if (auto cp = character_reference(body)) append_utf8(out, *cp);
    else return false;
    return true;
}

// The next attribute of `rest`, which moves past it; none at the end of the list.
std::optional<XmlAttribute> next_attribute(std::string_view& rest) {
    // The name is whatever precedes the first '=', passed through xml_trim. The value may follow
    // '=' after spaces. It must open with either quote and close with the same one, so the other
    // kind of quote may appear inside it. A missing or unquoted value ends the list; it is not
    // skipped.
    std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view name = xml_trim(rest.substr(0, equals));
    std::string_view value = rest.substr(equals + 1);
    while (std::size_t n = xml_leading_space_length(value)) value.remove_prefix(n);
    if (value.empty() || (value[0] != '"' && value[0] != '\'')) return std::nullopt;
    std::size_t close = value.find(value[0], 1);
    if (close == std::string_view::npos) return std::nullopt;
    rest = value.substr(close + 1);
    return XmlAttribute{name, value.substr(1, close - 1)};
}

}  // namespace

std::string decode_xml_entities(std::string_view text) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) return std::string(text);
    std::string out;
    // Every decoded reference is at least as long as its UTF-8 output; the longest, &#x10FFFF;, is
    // ten characters for four bytes. The input size therefore covers the whole result.
    out.reserve(text.size());
    std::size_t copied = 0;
    while (amp != std::string_view::npos) {
        out.append(text.substr(copied, amp - copied));
        // The window holds at most nine body characters plus the ';'. So after a stray '&' the
        // search for a semicolon never runs over the rest of the text.
        std::string_view window = text.substr(amp + 1, kMaxEntityBody + 1);
        std::size_t semicolon = window.find(';');
        if (semicolon != std::string_view::npos && append_entity(out, window.substr(0, semicolon))) {
            copied = amp + 1 + semicolon + 1;
        } else {
            // An '&' that starts no decodable reference is copied alone, and the scan resumes
            // right after it, so "&&lt;" becomes "&<".
            out += '&';
            copied = amp + 1;
        }
        amp = text.find('&', copied);
    }
    out.append(text.substr(copied));
    return out;
}

std::vector<XmlAttribute> xml_attributes(std::string_view attributes) {
    std::vector<XmlAttribute> list;
    while (auto attribute = next_attribute(attributes)) list.push_back(*attribute);
    return list;
}

std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view local_name) {
    while (auto attribute = next_attribute(attributes)) {
        if (xml_local_name(attribute->name) == local_name) return decode_xml_entities(attribute->value);
    }
    return std::nullopt;
}

std::optional<std::string> xml_relationship_id(std::string_view attributes) {
    while (auto attribute = next_attribute(attributes)) {
        // Any ':' in the name makes it prefixed. The local-name test then needs what
        // xml_local_name yields to be exactly "id", so an unprefixed id never matches.
        bool prefixed = attribute->name.find(':') != std::string_view::npos;
        if (prefixed && xml_local_name(attribute->name) == "id") return decode_xml_entities(attribute->value);
    }
    return std::nullopt;
}

}  // namespace brisklet::zip
