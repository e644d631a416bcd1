/*
 * Checks next_xml_text, a pull scanner that slices one event off the front of a string_view at a
 * time: a start tag, an end tag or a run of text. It also checks the helpers xml_trim and
 * xml_local_name. scan turns each event into one string so that every case fits a single table
 * row. The cases show several rules. Names lose their namespace prefix. Comments, declarations and
 * processing instructions give no event. CDATA comes out as raw text. An unclosed comment or tag
 * ends the scan, while unclosed CDATA yields the rest of the input as text.
 */
#include "core/zip/xml_scanner.h"

#include <gtest/gtest.h>

using namespace brisklet;
using namespace brisklet::zip;

namespace {

// Events written one per line: "<name attrs>" or "<name attrs/>", "</name>", "text".
std::vector<std::string> scan(std::string_view input) {
    std::vector<std::string> out;
    while (auto event = next_xml_text(input)) {
        switch (event->kind) {
        case XmlEvent::Kind::Start:
            // The '|' separates the tag name from its raw, untouched attribute slice.
            out.push_back("<" + std::string(event->name) + "|" + std::string(event->attributes) +
                          (event->self_closing ? "/>" : ">"));
            break;
        case XmlEvent::Kind::End: out.push_back("</" + std::string(event->name) + ">"); break;
        case XmlEvent::Kind::Text: out.push_back(std::string(event->text)); break;
        }
    }
    // Every scan must consume the whole input, even when it ends inside an unclosed construct.
    EXPECT_TRUE(input.empty());
    return out;
}

using Events = std::vector<std::string>;

}  // namespace

TEST(XmlScanner, CutsInputIntoEvents) {
    struct Case {
        std::string_view in;
        Events want;
    };
    // In "<x a=\"1\" //>" only the final slash is taken as self-closing; the stray one stays in
    // the attribute slice.
    const Case cases[] = {
        {"", {}},
        {"just text", {"just text"}},
        {"<w:br/>", {"<br|/>"}},
        {"<w:p></w:p >", {"<p|>", "</p>"}},
        {"</ w:p\t>", {"</p>"}},
        {"<a:b:c/>", {"<c|/>"}},
        {"<t xml:space=\"preserve\"> a &amp; b </t>", {"<t|xml:space=\"preserve\">", " a &amp; b ", "</t>"}},
        {"<c r=\"A1\" t=\"s\"><v>0</v></c>", {"<c|r=\"A1\" t=\"s\">", "<v|>", "0", "</v>", "</c>"}},
        {"<x a=\"1\" //>", {"<x|a=\"1\" />"}},
        {"<x\na='1'/>", {"<x|a='1'/>"}},
        {"<x\xC2\xA0" "a='1'>", {"<x|a='1'>"}},          // no-break space separates
        {"<x\xE3\x80\x80" "a='1'>", {"<x|a='1'>"}},      // ideographic space too
        {"< spaced a=\"1\"/>", {"<|spaced a=\"1\"/>"}},  // the name is not trimmed
        {"<>", {"<|>"}},
        {"a<!-- c <b> -->b", {"a", "b"}},
        {"<!-- only -->", {}},
        {"<!---->x", {"x"}},
        {"x<!-- never closed <p>y</p>", {"x"}},
        {"<![CDATA[a < b & c]]>tail", {"a < b & c", "tail"}},
        {"<![CDATA[]]>", {""}},
        {"<![CDATA[not closed <p>", {"not closed <p>"}},
        {"<?xml version=\"1.0\"?><!DOCTYPE d><r/>", {"<r|/>"}},
        {"<a title=\"x>y\">", {"<a|title=\"x>", "y\">"}},  // quotes are not considered
        {"text<unclosed", {"text"}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.in), c.want) << c.in;
}

TEST(XmlScanner, EventsAreSlicesOfTheInput) {
    std::string_view input = "<w:t>hi</w:t>";
    std::string_view cursor = input;
    auto start = next_xml_text(cursor);
    auto text = next_xml_text(cursor);
    ASSERT_TRUE(start && text);
    EXPECT_TRUE(start->is_start("t"));
    // The name and the text point into the input itself, at offsets 3 and 5, so events stay valid
    // only while the input's storage lives.
    EXPECT_EQ(start->name.data(), input.data() + 3);
    EXPECT_EQ(text->text.data(), input.data() + 5);
    EXPECT_EQ(cursor, "</w:t>");
    auto end = next_xml_text(cursor);
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->is_end("t"));
    // Once the input is used up, every further call keeps returning nothing.
    EXPECT_FALSE(next_xml_text(cursor));
    EXPECT_FALSE(next_xml_text(cursor));
}

TEST(XmlScanner, TrimAndLocalName) {
    // Multi-byte white space is removed from both ends just like ASCII white space, while the
    // space inside is kept.
    EXPECT_EQ(xml_trim(" \t\n\xC2\x85x y\xE2\x80\xAF\xE3\x80\x80\r"), "x y");
    EXPECT_EQ(xml_trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not white space
    EXPECT_EQ(xml_trim("\xC2\xA0"), "");
    EXPECT_EQ(xml_local_name("w:t"), "t");
    EXPECT_EQ(xml_local_name("t"), "t");
    // A trailing colon leaves an empty local name.
    EXPECT_EQ(xml_local_name("a:"), "");
}
