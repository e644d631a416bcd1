#pragma once

#include <optional>
#include <string_view>

namespace brisklet::zip {

// One piece of XML as the scanner cuts it. Names and texts are slices of the input.
struct XmlEvent {
    enum class Kind { Start, End, Text };
    Kind kind = Kind::Text;
    std::string_view name;        // Start, End: the local name (prefix dropped)
    std::string_view text;        // Text: raw, entities not decoded
    std::string_view attributes;  // Start: the raw text after the name
    bool self_closing = false;    // Start

    bool is_start(std::string_view local) const { return kind == Kind::Start && name == local; }
    bool is_end(std::string_view local) const { return kind == Kind::End && name == local; }
};

// The next start tag, end tag or text run of a forgiving, non-validating scan; none at the
// end of the input. `cursor` is the input not yet scanned and moves past what is returned.
// Comments, declarations and processing instructions are skipped; CDATA is text. Malformed
// input ends the scan (an unclosed comment, a tag without ">") or passes through as text.
std::optional<XmlEvent> next_xml_text(std::string_view& cursor);

// The part of a name after its last ":".
std::string_view xml_local_name(std::string_view name);

// Byte length of the Unicode White_Space character that starts `text`, or 0.
std::size_t xml_leading_space_length(std::string_view text);

// `text` without Unicode White_Space on either side.
std::string_view xml_trim(std::string_view text);

}  // namespace brisklet::zip
