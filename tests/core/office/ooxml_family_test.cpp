/*
 * Checks that ooxml_family maps a file extension to its Office Open XML family. The document,
 * macro-enabled, template and show forms of Word, Excel and PowerPoint map to their family. Other
 * formats, the empty extension, upper case and a trailing space give no family, so callers must
 * pass an extension that is already lowered and trimmed.
 */
#include "core/office/ooxml_family.h"

#include <gtest/gtest.h>

using namespace brisklet::office;

namespace {

TEST(OoxmlFamily, DocumentsTheirMacroFormsTemplatesAndShows) {
    struct Case {
        std::string_view extension;
        std::optional<OoxmlFamily> want;
    };
    const Case cases[] = {
        {"docx", OoxmlFamily::word},       {"docm", OoxmlFamily::word},       {"dotx", OoxmlFamily::word},
        {"dotm", OoxmlFamily::word},       {"xlsx", OoxmlFamily::excel},      {"xlsm", OoxmlFamily::excel},
        {"xltx", OoxmlFamily::excel},      {"xltm", OoxmlFamily::excel},      {"pptx", OoxmlFamily::powerpoint},
        {"pptm", OoxmlFamily::powerpoint}, {"potx", OoxmlFamily::powerpoint}, {"potm", OoxmlFamily::powerpoint},
        {"ppsx", OoxmlFamily::powerpoint}, {"ppsm", OoxmlFamily::powerpoint},
        // Legacy binary forms, the binary workbook, OpenDocument, and an extension not lowered.
        {"doc", std::nullopt},             {"xlsb", std::nullopt},            {"odt", std::nullopt},
        {"DOCX", std::nullopt},            {"", std::nullopt},                {"docx ", std::nullopt},
    };
    // Matching is exact on the extension text, as the "DOCX" and "docx " cases show.
    for (const Case& c : cases) EXPECT_EQ(ooxml_family(c.extension), c.want) << c.extension;
}

}  // namespace
