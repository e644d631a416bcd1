/*
 * Cuts XML into start tags, end tags and text runs without validating, returning slices of the
 * input rather than copies. next_xml_text advances the caller's cursor by one event per call. The
 * helpers recognise Unicode White_Space by its raw UTF-8 byte patterns, so trimming and splitting
 * names need no decoding.
 */
#include "core/zip/xml_scanner.h"

namespace brisklet::zip {

namespace {

constexpr std::string_view kCommentOpen = "<!--";
constexpr std::string_view kCommentClose = "-->";
constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

bool is_ascii_space(unsigned char c) {
    // Space, plus tab, newline, vertical tab, form feed and carriage return (0x09..0x0D).
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// U+0085 and U+00A0.
bool is_two_byte_space(unsigned char a, unsigned char b) {
    return a == 0xC2 && (b == 0x85 || b == 0xA0);
}

// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_three_byte_space(unsigned char a, unsigned char b, unsigned char c) {
    if (a == 0xE1) return b == 0x9A && c == 0x80;
    if (a == 0xE2 && b == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF;
    if (a == 0xE2 && b == 0x81) return c == 0x9F;
    if (a == 0xE3) return b == 0x80 && c == 0x80;
    return false;
}

unsigned char byte_at(std::string_view text, std::size_t pos) {
    return static_cast<unsigned char>(text[pos]);
}

// Gives the width of the one White_Space character at the end, trying one, two and then three
// bytes; xml_trim calls it repeatedly to strip a run.
std::size_t trailing_space_length(std::string_view text) {
    std::size_t n = text.size();
    if (n >= 1 && is_ascii_space(byte_at(text, n - 1))) return 1;
    if (n >= 2 && is_two_byte_space(byte_at(text, n - 2), byte_at(text, n - 1))) return 2;
    if (n >= 3 && is_three_byte_space(byte_at(text, n - 3), byte_at(text, n - 2), byte_at(text, n - 1))) return 3;
    return 0;
}

XmlEvent text_event(std::string_view text) {
    XmlEvent event;
    event.kind = XmlEvent::Kind::Text;
    event.text = text;
    return event;
}

XmlEvent end_event(std::string_view content) {
    XmlEvent event;
    event.kind = XmlEvent::Kind::End;
    event.name = xml_local_name(xml_trim(content));
    return event;
}

// The name is not trimmed: content that starts with a blank gives an empty name.
XmlEvent start_event(std::string_view content) {
    XmlEvent event;
    event.kind = XmlEvent::Kind::Start;
    // Every trailing slash is dropped, so "br/" and "br //" both set self_closing and lose the
    // slashes before the name is split off.
    event.self_closing = content.ends_with('/');
    while (content.ends_with('/')) content.remove_suffix(1);
    std::string_view name = content;
    // Scans for the first White_Space character: the name is what comes before it, and the
    // attributes start after it. Example: "x:item id='1'" gives name "item" and attributes
    // "id='1'".
    for (std::size_t i = 0; i < content.size(); ++i) {
        std::size_t space = xml_leading_space_length(content.substr(i));
        if (space == 0) continue;
        name = content.substr(0, i);
        event.attributes = content.substr(i + space);
        break;
    }
    event.name = xml_local_name(name);
    return event;
}

}  // namespace

std::size_t xml_leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    unsigned char a = byte_at(text, 0);
    if (a < 0x80) return is_ascii_space(a) ? 1 : 0;
    if (text.size() >= 2 && is_two_byte_space(a, byte_at(text, 1))) return 2;
    if (text.size() >= 3 && is_three_byte_space(a, byte_at(text, 1), byte_at(text, 2))) return 3;
    return 0;
}

std::string_view xml_trim(std::string_view text) {
    while (std::size_t n = xml_leading_space_length(text)) text.remove_prefix(n);
    while (std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

std::string_view xml_local_name(std::string_view name) {
    // The last colon wins: "a:b:c" gives "c", and a trailing colon gives an empty name.
    std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::optional<XmlEvent> next_xml_text(std::string_view& cursor) {
    while (!cursor.empty()) {
        std::size_t open = cursor.find('<');
        if (open == std::string_view::npos) {
            std::string_view rest = cursor;
            cursor = {};
            return text_event(rest);
        }
        // Text before a '<' is returned on its own; the tag waits for the next call.
        if (open > 0) {
            std::string_view before = cursor.substr(0, open);
            cursor.remove_prefix(open);
            return text_event(before);
        }
        if (cursor.starts_with(kCommentOpen)) {
            std::size_t close = cursor.find(kCommentClose, kCommentOpen.size());
            // An unclosed comment ends the scan: break falls through to clearing the cursor, so
            // the rest of the input is never returned.
            if (close == std::string_view::npos) break;
            cursor.remove_prefix(close + kCommentClose.size());
            continue;
        }
        if (cursor.starts_with(kCdataOpen)) {
            std::size_t close = cursor.find(kCdataClose, kCdataOpen.size());
            // An unclosed CDATA section returns everything after its opener as text and consumes
            // the whole input.
            if (close == std::string_view::npos) {
                std::string_view rest = cursor.substr(kCdataOpen.size());
                cursor = {};
                return text_event(rest);
            }
            std::string_view content = cursor.substr(kCdataOpen.size(), close - kCdataOpen.size());
            cursor.remove_prefix(close + kCdataClose.size());
            return text_event(content);
        }
        // Searching from 1 skips the '<' itself; quotes are not tracked, so the first '>' closes
        // the tag.
        std::size_t close = cursor.find('>', 1);
        if (close == std::string_view::npos) break;
        std::string_view content = cursor.substr(1, close - 1);
        cursor.remove_prefix(close + 1);
        // Declarations such as DOCTYPE and processing instructions are dropped, and the loop moves
        // on to the next event.
        if (content.starts_with('!') || content.starts_with('?')) continue;
        if (content.starts_with('/')) return end_event(content.substr(1));
        return start_event(content);
    }
    cursor = {};
    return std::nullopt;
}

}  // namespace brisklet::zip
