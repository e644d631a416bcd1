/*
 * Checks decode_xml_entities and the attribute readers xml_attributes, xml_attribute and
 * xml_relationship_id. The cases show that decoding is one left-to-right pass, and that any
 * unrecognised or malformed reference is left exactly as written. They also show that attribute
 * parsing stops at the first value without quotes.
 */
#include "core/zip/xml_text.h"

#include <gtest/gtest.h>

using namespace brisklet;
using namespace brisklet::zip;

TEST(XmlText, DecodesEntitiesInOnePass) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    // Only the five predefined names and numeric references are replaced. A numeric reference must
    // name a code point in range and outside the surrogate block, and its body may be at most nine
    // characters.
    const Case cases[] = {
        {"no entities", "no entities"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&amp;lt;", "&lt;"},  // one pass
        {"&#x41;&#65;&#X41;", "AAA"},
        {"&#x+41;&#+65;", "AA"},
        {"&#xE9;&#233;&#x1F600;", "\xC3\xA9\xC3\xA9\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&nbsp;", "&nbsp;"},
        {"a & b", "a & b"},
        {"tail &amp", "tail &amp"},
        {"&;", "&;"},
        {"&#;&#x;&#x+;&#-1;&#12a;", "&#;&#x;&#x+;&#-1;&#12a;"},
        {"&#00000065;", "A"},                // a nine-character body
        {"&#000000065;", "&#000000065;"},    // ten: too long to be an entity
        {"&a&lt;", "&a<"},
        {"&&&&amp;", "&&&&"},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_xml_entities(c.in), c.want) << c.in;
}

TEST(XmlText, AttributeListStopsAtUnquotedValue) {
    using List = std::vector<XmlAttribute>;
    EXPECT_EQ(xml_attributes("r=\"A1\" t=\"s\""), (List{{"r", "A1"}, {"t", "s"}}));
    // Parsing stops at the unquoted t=s, so the well-formed s="x" after it is lost too.
    EXPECT_EQ(xml_attributes("r=\"A1\" t=s s=\"x\""), (List{{"r", "A1"}}));
    // Values from xml_attributes keep their entities undecoded, and single quotes may enclose
    // double quotes.
    EXPECT_EQ(xml_attributes(" a = 'x\"y'\n\tb=\"p&amp;q\" "), (List{{"a", "x\"y"}, {"b", "p&amp;q"}}));
    EXPECT_EQ(xml_attributes("a=\"unclosed"), List{});
    EXPECT_EQ(xml_attributes(""), List{});
    EXPECT_EQ(xml_attributes("a=\"x=y\" b=\"\""), (List{{"a", "x=y"}, {"b", ""}}));
}

TEST(XmlText, AttributeByLocalNameAndRelationshipId) {
    std::string_view attrs = "id=\"256\" r:id=\"rId&amp;3\" w:val=\"Heading1\"";
    EXPECT_EQ(xml_attribute(attrs, "id"), "256");
    EXPECT_EQ(xml_attribute(attrs, "val"), "Heading1");
    EXPECT_EQ(xml_attribute(attrs, "Val"), std::nullopt);
    // xml_relationship_id takes a prefixed attribute whose local name is "id" and decodes its
    // entities. A bare id does not count, and neither does a prefixed attribute with another local
    // name such as r:embed.
    EXPECT_EQ(xml_relationship_id(attrs), "rId&3");
    EXPECT_EQ(xml_relationship_id("id=\"5\""), std::nullopt);
    EXPECT_EQ(xml_relationship_id("a:b:id=\"x\""), "x");
    EXPECT_EQ(xml_relationship_id("r:embed=\"rId1\""), std::nullopt);
}
