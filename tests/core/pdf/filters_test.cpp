#include "core/pdf/filters.h"

#include <gtest/gtest.h>

#include <map>

#include "core/pdf/document.h"
#include "pdf_builder.h"

namespace brisklet::pdf {
namespace {

using pdf_test::deflate_bytes;

std::string unhex(std::string_view text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

constexpr uint64_t kNoLimit = kPdfStreamLimit;

TEST(PdfFilters, FlateKeepsWhatItDecoded) {
    const std::string text = "BT /F1 12 Tf (Hello, inflated world) Tj ET";
    const std::string z = deflate_bytes(text);
    EXPECT_EQ(flate_decode(z, kNoLimit), text);
    EXPECT_EQ(flate_decode("\r\n" + z, kNoLimit), text);  // line breaks before the data
    EXPECT_EQ(flate_decode("\r\n", kNoLimit), "");

    std::string long_text;
    for (int i = 0; i < 2000; ++i) long_text += "line " + std::to_string(i) + "\n";
    std::string truncated = deflate_bytes(long_text);
    truncated.resize(truncated.size() / 2);
    std::string partial = flate_decode(truncated, kNoLimit);
    EXPECT_GT(partial.size(), 100u);
    EXPECT_EQ(long_text.substr(0, partial.size()), partial);

    std::string corrupt = deflate_bytes(long_text);
    corrupt[corrupt.size() / 2] ^= 0x55;
    std::string before_damage = flate_decode(corrupt, kNoLimit);
    ASSERT_GE(before_damage.size(), 100u);
    EXPECT_EQ(before_damage.substr(0, 100), long_text.substr(0, 100));

    EXPECT_EQ(flate_decode(deflate_bytes(std::string(1 << 20, 'a')), 1000).size(), 1000u);
    EXPECT_EQ(flate_decode("not compressed at all", kNoLimit), "");
}

TEST(PdfFilters, FlateTriesRawDeflateAfterAnEmptyResult) {
    // A zlib stream that inflates to nothing is read again as raw DEFLATE.
    std::string empty = deflate_bytes("");
    EXPECT_EQ(flate_decode(empty, kNoLimit), "");
    // All-zero output is replaced by the raw reading, which here fails at once.
    EXPECT_EQ(flate_decode(deflate_bytes(std::string(64, '\0')), kNoLimit), "");
}

TEST(PdfFilters, LzwDecodesTheStandardExample) {
    // The example of ISO 32000-1, 7.4.4.2: "-----A---B".
    EXPECT_EQ(lzw_decode(unhex("800B6050220C0C8501"), kNoLimit, true), "-----A---B");
    EXPECT_EQ(lzw_decode(unhex("800B6050220C0C8501"), 4, true), "----");
    EXPECT_EQ(lzw_decode("", kNoLimit, true), "");
}

// A plain LZW encoder for the tests: `early` moves each width change one code earlier.
std::string lzw_encode(std::string_view data, bool early) {
    std::map<std::string, uint32_t> table;
    uint32_t next = 258;
    std::string out;
    uint64_t acc = 0;
    int bits = 0;
    int width = 9;
    auto put = [&](uint32_t code) {
        acc = (acc << width) | code;
        bits += width;
        while (bits >= 8) {
            out.push_back(static_cast<char>((acc >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    };
    auto code_of = [&](const std::string& s) { return s.size() == 1 ? uint32_t(uint8_t(s[0])) : table[s]; };
    put(256);
    std::string w;
    for (char c : data) {
        std::string wc = w + c;
        if (wc.size() == 1 || table.count(wc)) {
            w = wc;
            continue;
        }
        put(code_of(w));
        table[wc] = next++;
        uint32_t threshold = next + (early ? 1 : 0);
        width = threshold <= 512 ? 9 : threshold <= 1024 ? 10 : threshold <= 2048 ? 11 : 12;
        w = std::string(1, c);
    }
    if (!w.empty()) put(code_of(w));
    put(257);
    if (bits > 0) out.push_back(static_cast<char>((acc << (8 - bits)) & 0xFF));
    return out;
}

TEST(PdfFilters, LzwEarlyChangeSwitchesWidthOneCodeLater) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919 % 1000) + ",";
    std::string early = lzw_encode(text, true);
    std::string late = lzw_encode(text, false);
    EXPECT_EQ(lzw_decode(early, kNoLimit, true), text);
    EXPECT_EQ(lzw_decode(late, kNoLimit, false), text);
    EXPECT_NE(lzw_decode(late, kNoLimit, true), text);
}

TEST(PdfFilters, Ascii85AsciiHexAndRunLength) {
    struct Case {
        std::string_view in, want;
    };
    const Case a85[] = {
        {"87cURD]i,\"Ebo7~>", "Hello World"},
        {"@:E^", "abc"},                            // a final group of four digits gives three bytes
        {"@:E^~> @:E^", "abc"},                     // "~" ends the data
        {"z", std::string_view("\0\0\0\0", 4)},
        {"@:zE^", "abc"},                           // "z" inside a group is skipped
        {"87cUR@", "Hell"},                         // a final single digit gives nothing
        {"87c\nU R", "Hell"},                       // white space between digits
    };
    for (const auto& c : a85) EXPECT_EQ(ascii85_decode(c.in, kNoLimit), c.want) << c.in;

    const Case hex[] = {{"48656C6c6F>", "Hello"}, {"4 8 6\n5>ff", "He"}, {"414", "A@"}, {"", ""}};
    for (const auto& c : hex) EXPECT_EQ(ascii_hex_decode(c.in, kNoLimit), c.want) << c.in;

    const Case rl[] = {
        {std::string_view("\x02" "abc" "\xFE" "x" "\x80" "zz", 8), "abcxxx"},
        {std::string_view("\x05" "ab", 3), "ab"},  // a copy longer than the input
        {std::string_view("\xFF", 1), ""},         // a repeat without its byte
    };
    for (const auto& c : rl) EXPECT_EQ(run_length_decode(c.in, kNoLimit), c.want);
    EXPECT_EQ(run_length_decode(std::string_view("\x81" "y", 2), 10), std::string(10, 'y'));
}

TEST(PdfFilters, PngPredictors) {
    // Predictor 12, Columns 4: each 5-byte row is a type byte (2, Up) and four bytes.
    std::string rows = unhex("02" "01020304" "02" "01010101" "02" "FF000000");
    PdfPredictorParams up{12, 1, 8, 4};
    EXPECT_EQ(apply_pdf_predictor(rows, up), unhex("01020304" "02030405" "01030405"));

    // Sub, Average and Paeth with two bytes per pixel; the last row is short.
    PdfPredictorParams two{15, 2, 8, 2};
    std::string mixed = unhex("01" "0A0B0102" "03" "02020202" "04" "0101");
    // Row 1 (Sub): 0A 0B 0B 0D.  Row 2 (Average): 07 07 0B 0C.  Row 3 (Paeth, two bytes): 08 08.
    EXPECT_EQ(apply_pdf_predictor(mixed, two), unhex("0A0B0B0D" "07070B0C" "0808"));

    EXPECT_EQ(apply_pdf_predictor("abc", PdfPredictorParams{2, 1, 8, 1}), "abc");   // TIFF: unchanged
    EXPECT_EQ(apply_pdf_predictor("ab", PdfPredictorParams{12, 1, 8, 4}), "ab");     // shorter than a row
    EXPECT_EQ(apply_pdf_predictor("abcd", PdfPredictorParams{12, 1, 8, ~0ull}), "abcd");
}

class PdfDecodeChain : public ::testing::Test {
protected:
    PdfDocument doc{""};

    std::optional<std::string> decode(std::string_view dict_text, std::string_view raw) {
        auto dict = parse_pdf_object_at(dict_text, 0);
        EXPECT_TRUE(dict && dict->dict());
        return decode_pdf_stream(doc, *dict->dict(), raw);
    }
};

TEST_F(PdfDecodeChain, FiltersRunInOrderWithTheirParameters) {
    std::string z = deflate_bytes(unhex("02" "01020304" "02" "01010101"));
    EXPECT_EQ(decode("<</Filter/FlateDecode/DecodeParms<</Predictor 12/Columns 4>>>>", z), unhex("0102030402030405"));
    EXPECT_EQ(decode("<</Filter[/FlateDecode]/DecodeParms[<</Predictor 12/Columns 4>>]>>", z),
              unhex("0102030402030405"));
    // A single dictionary of parameters applies only to a single filter.
    EXPECT_EQ(decode("<</Filter[/AHx/Fl]/DecodeParms<</Predictor 12/Columns 4>>>>", "789c"), std::optional<std::string>(""));
    EXPECT_EQ(decode("<</Filter[/A85 /AHx]>>", "1cRBR~>"), "Hi");
    EXPECT_EQ(decode("<</Filter/Crypt>>", "as is"), "as is");
    EXPECT_EQ(decode("<<>>", "raw"), "raw");
    // Every filter's output counts, the intermediate ones too: /AHx gives 2 bytes before /Fl, /A85
    // gives 4 before /AHx.
    EXPECT_EQ(doc.budget.decoded_bytes, 8u + 8u + (2u + 0u) + (4u + 2u) + 5u + 3u);
}

TEST_F(PdfDecodeChain, UnsupportedFiltersFailTheWholeStream) {
    std::string z = deflate_bytes("text");
    EXPECT_FALSE(decode("<</Filter[/FlateDecode /DCTDecode]>>", z));
    EXPECT_FALSE(decode("<</Filter/JBIG2Decode>>", z));
    EXPECT_FALSE(decode("<</Filter[/FlateDecode 5]>>", z));
    EXPECT_TRUE(decode("<</Filter 5>>", "raw"));  // a Filter that is no name or array is no filter
    EXPECT_EQ(doc.budget.decoded_bytes, 3u);
}

TEST_F(PdfDecodeChain, IntermediateOutputsCountAgainstTheBudget) {
    // Flate makes 1,000 bytes of spaces (all that is left of the budget), of which ASCIIHex makes
    // nothing: the budget is used up all the same, so such a chain cannot decode without end.
    doc.budget.decoded_bytes = kPdfDocumentBudget - 1000;
    auto spaces = decode("<</Filter[/FlateDecode/AHx]>>", deflate_bytes(std::string(1 << 20, ' ')));
    ASSERT_TRUE(spaces);
    EXPECT_EQ(*spaces, "");
    EXPECT_EQ(doc.budget.decoded_bytes, kPdfDocumentBudget);
    EXPECT_FALSE(decode("<</Filter/AHx>>", "41"));

    // A later filter gets only what the earlier ones left of the budget.
    doc.budget.decoded_bytes = kPdfDocumentBudget - 10;
    EXPECT_EQ(decode("<</Filter[/AHx/AHx]>>", "3431343234333434"), "AB");
    EXPECT_EQ(doc.budget.decoded_bytes, kPdfDocumentBudget);
}

TEST_F(PdfDecodeChain, TheDocumentBudgetLimitsAndThenStopsDecoding) {
    doc.budget.decoded_bytes = kPdfDocumentBudget - 10;
    EXPECT_EQ(decode("<</Filter/FlateDecode>>", deflate_bytes(std::string(100, 'x'))), std::string(10, 'x'));
    EXPECT_EQ(doc.budget.decoded_bytes, kPdfDocumentBudget);
    EXPECT_FALSE(decode("<<>>", "raw"));

    doc.budget.decoded_bytes = 0;
    auto big = decode("<</Filter/FlateDecode>>", deflate_bytes(std::string(kPdfStreamLimit + 100, ' ')));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), kPdfStreamLimit);
}

}  // namespace
}  // namespace brisklet::pdf
