// Any bytes as an XML part: every event is a slice of the input, scanning always ends,
// and decoding keeps valid UTF-8 valid.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/text.h"
#include "core/zip/xml_scanner.h"
#include "core/zip/xml_text.h"

using namespace brisklet;
using namespace brisklet::zip;

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// An empty view may point anywhere, so only non-empty parts must lie inside the input's bytes.
void check_slice(std::string_view input, std::string_view part) {
    check(part.empty() || (part.data() >= input.data() && part.data() + part.size() <= input.data() + input.size()));
}

void check_decoding(std::string_view raw) {
    std::string decoded = decode_xml_entities(raw);
    // Entity decoding may only shrink the text, never grow it.
    check(decoded.size() <= raw.size());
    if (is_valid_utf8(raw)) check(is_valid_utf8(decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view cursor = input;
    std::size_t events = 0;
    while (auto event = next_xml_text(cursor)) {
        // Each event must consume input, so more events than input bytes means the scanner stopped
        // advancing the cursor.
        check(++events <= size);
        check_slice(input, event->name);
        check_slice(input, event->text);
        check_slice(input, event->attributes);
        if (event->kind == XmlEvent::Kind::Text) check_decoding(event->text);
        // Only start tags carry attributes to walk; the two single-attribute lookups run just to
        // exercise them, and their results are dropped.
        if (event->kind != XmlEvent::Kind::Start) continue;
        for (const auto& attribute : xml_attributes(event->attributes)) {
            check_slice(input, attribute.name);
            check_slice(input, attribute.value);
            check_decoding(attribute.value);
        }
        xml_attribute(event->attributes, "id");
        xml_relationship_id(event->attributes);
    }
    // Once the scanner reports no more events, the whole input must have been consumed.
    check(cursor.empty());
    return 0;
}
