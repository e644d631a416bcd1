#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisklet::zip {

// One attribute as written: both are slices of the attributes text, the value undecoded.
struct XmlAttribute {
    std::string_view name;
    std::string_view value;

    bool operator==(const XmlAttribute&) const = default;
};

// Replaces the five named entities and numeric character references in one pass; anything
// it cannot decode (other names, surrogates, bad digits, no ";" within ten characters)
// stays exactly as written.
std::string decode_xml_entities(std::string_view text);

// The attributes in order, up to the first one without a quoted value.
std::vector<XmlAttribute> xml_attributes(std::string_view attributes);

// The decoded value of the first attribute whose local name is `local_name`.
std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view local_name);

// The decoded value of the first prefixed "id" attribute (such as r:id); a bare id does not count.
std::optional<std::string> xml_relationship_id(std::string_view attributes);

}  // namespace brisklet::zip
