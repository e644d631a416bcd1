#include "core/pdf/document.h"

#include <gtest/gtest.h>

#include "core/pdf/document_text.h"
#include "core/pdf/reader.h"
#include "pdf_builder.h"

namespace brisklet::pdf {
namespace {

using pdf_test::PdfBuilder;

struct Opened {
    std::string bytes;
    PdfDocument doc;
    explicit Opened(std::string b) : bytes(std::move(b)), doc(bytes) {
        PdfScanResult scan = scan_pdf_objects(doc, {});
        open_pdf_encryption(doc);
        expand_pdf_object_streams(doc, scan.object_streams);
    }
    std::optional<PdfObject> get(uint32_t n) { return lookup_pdf_object(doc, n); }
};

std::string string_of(const std::optional<PdfObject>& o) {
    return o && o->string() ? o->string()->bytes : "<none>";
}

double number_of(const std::optional<PdfObject>& o) {
    return o && o->number() ? *o->number() : -1;
}

TEST(PdfDocumentScan, FindsObjectsByTheirHeadersAlone) {
    // No cross-reference table; a wrong startxref; headers with odd spacing and comments between.
    std::string bytes = "%PDF-1.4\n1 0 obj 11 endobj\n%junk 9 0 obj\n2\r\n0\tobj (two) endobj xref\n0 3\nstartxref 99999\n"
                        "notaheader0 obj 3 endobj 12345678901 0 obj 4 endobj 7 0obj 5 endobj";
    Opened o(bytes);
    EXPECT_EQ(number_of(o.get(1)), 11);
    EXPECT_EQ(string_of(o.get(2)), "two");
    // The scan looks at bytes, not comments: "9 0 obj" in the comment takes the 2 after it.
    EXPECT_EQ(number_of(o.get(9)), 2);
    EXPECT_EQ(o.doc.objects.size(), 3u);
    EXPECT_FALSE(o.get(7));               // "0obj" lacks white space before "obj"
}

TEST(PdfDocumentScan, LaterDefinitionsWin) {
    Opened o(PdfBuilder().object(12, "(first)").object(3, "(x)").raw("xref\ntrailer<<>>\n").object(12, "(update)").build());
    EXPECT_EQ(string_of(o.get(12)), "update");
}

TEST(PdfDocumentScan, StreamDataIsCutAtLengthOrEndstream) {
    struct Case {
        std::string body;
        std::string want;
    };
    const Case cases[] = {
        {"<</Length 5>>\nstream\nhello\nendstream", "hello"},
        {"<</Length 3>>\nstream\nhello\nendstream", "hello"},        // too short: search "endstream"
        {"<</Length 9>>\nstream\nhello\r\nendstream", "hello"},      // too long: the CR LF is dropped
        {"<</Length 99>>\r\nstream\r\nhello\rendstream", "hello"},
        {"<</Length -4>>\nstream\nhello\nendstream", "hello"},
        {"<</Length 5>>\nstream\nhello   \n endobj", "hello"},       // "endobj" after white space
        {"<</Length 2 0 R>>\nstream\nab obj cd\nendstream", "ab obj cd"},
        {"<</Length 99999999999999999999999>>\nstream\nhello\nendstream", "hello"},  // saturates
    };
    for (const auto& c : cases) {
        Opened o(PdfBuilder().object(4, c.body).object(5, "(after)").build());
        auto s = stream_data(o.doc, PdfObject(PdfReference{4}));
        ASSERT_TRUE(s) << c.body;
        EXPECT_EQ(s->data, c.want) << c.body;
        EXPECT_EQ(string_of(o.get(5)), "after") << c.body;
    }
    // Without "endstream" the data runs to the end of the file, and "obj" inside it is no header.
    Opened o(std::string("4 0 obj <<>> stream\nabc\n5 0 obj (inside) endobj"));
    EXPECT_EQ(stream_data(o.doc, PdfObject(PdfReference{4}))->data, "abc\n5 0 obj (inside) endobj");
    EXPECT_FALSE(o.get(5));
}

TEST(PdfDocumentScan, TrailersAndCrossReferenceStreamsGiveRootEncryptAndId) {
    Opened o(PdfBuilder()
                 .object(1, "<</Type/Catalog>>")
                 .raw("trailer\n<</Root 1 0 R/ID[(first)(second)]>>\n")
                 .object(9, "<</Type/XRef/Root 7 0 R/Size 10>>\nstream\n\nendstream")
                 .raw("trailer\n(not a dictionary)\ntrailer\n<</ID[5]>>\n")
                 .build());
    ASSERT_TRUE(o.doc.root && o.doc.root->reference());
    EXPECT_EQ(o.doc.root->reference()->number, 7u);  // the later dictionary wins key by key
    EXPECT_EQ(o.doc.first_id, "first");
    EXPECT_FALSE(o.doc.encrypt);
}

TEST(PdfDocumentScan, UnparsableObjectsAreLeftOutAndStopTheScanAfterEight) {
    std::string bytes = "1 0 obj 1 endobj 2 0 obj ] endobj 3 0 obj 3 endobj";
    Opened o(bytes);
    EXPECT_TRUE(o.get(1));
    EXPECT_FALSE(o.get(2));
    EXPECT_TRUE(o.get(3));
    EXPECT_TRUE(resolve_pdf_reference(o.doc, PdfObject(PdfReference{2}))->is_null());

    // Objects whose value runs to the end of the file: eight of them end the scan.
    std::string tail;
    for (int i = 1; i <= 9; ++i) tail += std::to_string(i) + " 0 obj [ ";
    Opened unterminated(tail);
    EXPECT_TRUE(unterminated.doc.objects.empty());
}

std::string object_stream_body(const std::vector<std::pair<int, std::string>>& objects) {
    std::string header;
    std::string data;
    for (const auto& [number, body] : objects) {
        header += std::to_string(number) + " " + std::to_string(data.size()) + " ";
        data += body + "\n";
    }
    return header + data;
}

PdfBuilder& add_object_stream(PdfBuilder& b, int number, const std::vector<std::pair<int, std::string>>& objects) {
    std::string body = object_stream_body(objects);
    size_t first = body.find_first_not_of("0123456789 ");
    return b.flate_stream(number, body, "/Type/ObjStm/N " + std::to_string(objects.size()) +
                                            " /First " + std::to_string(first));
}

TEST(PdfDocumentObjectStreams, ObjectsInsideAreFoundAndDirectDefinitionsAfterThemWin) {
    PdfBuilder b;
    b.object(7, "(direct before)");
    add_object_stream(b, 20, {{7, "(in stream)"}, {8, "(eight)"}, {9, "<</A 1>>"}});
    b.object(9, "(direct after)");
    Opened o(b.build());
    EXPECT_EQ(string_of(o.get(7)), "in stream");
    EXPECT_EQ(string_of(o.get(8)), "eight");
    EXPECT_EQ(string_of(o.get(9)), "direct after");
}

TEST(PdfDocumentObjectStreams, BadHeadersEndEarlyAndBadStreamsAddNothing) {
    PdfBuilder b;
    b.flate_stream(20, "1 0 2 x 3 0 (one)", "/Type/ObjStm/N 3/First 12");
    b.flate_stream(21, "4 0 (four)", "/Type/ObjStm/N 1");                  // no First
    b.stream(22, "5 0 (five)", "/Type/ObjStm/N 1/First 4/Filter/DCTDecode");  // cannot be decoded
    b.flate_stream(23, "6 999 (six)", "/Type/ObjStm/N 1/First 6");          // beyond the data
    Opened o(b.build());
    EXPECT_EQ(string_of(o.get(1)), "one");
    EXPECT_FALSE(o.get(2));
    EXPECT_FALSE(o.get(4));
    EXPECT_FALSE(o.get(5));
    EXPECT_FALSE(o.get(6));
    EXPECT_EQ(o.doc.object_streams.size(), 2u);  // 20 and 23 decoded
}

TEST(PdfDocumentObjectStreams, DecodedDataIsDroppedBeyondTheCapAndDecodedAgainOnDemand) {
    // Eight object streams of 8 MiB each: more than the retention cap of 32 MiB.
    PdfBuilder b;
    const size_t padding = 8 * 1024 * 1024;
    for (int i = 0; i < 8; ++i) {
        std::string body = std::to_string(100 + i) + " 0 (object " + std::to_string(i) + ")" + std::string(padding, ' ');
        b.flate_stream(200 + i, body, "/Type/ObjStm/N 1/First " + std::to_string(std::to_string(100 + i).size() + 3));
    }
    Opened o(b.build());
    EXPECT_LE(o.doc.retained_object_stream_bytes, kPdfRetainedObjectStreams + padding + 64);
    uint64_t decoded_after_open = o.doc.budget.decoded_bytes;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(o.get(100 + i)->string()->bytes, "object " + std::to_string(i));
    EXPECT_GT(o.doc.budget.decoded_bytes, decoded_after_open);  // the first ones had to be decoded again
    EXPECT_LE(o.doc.retained_object_stream_bytes, kPdfRetainedObjectStreams + padding + 64);
}

TEST(PdfDocumentObjectStreams, StreamsNamingTheirFiltersInsideThemselvesOrEachOtherEnd) {
    // Object stream 10 names its filter through object 12, which it holds itself; streams 1000 to
    // 2999 each name theirs through an object of the next one. Read at first, the names are not
    // there yet and the streams read as they are. A large stream then pushes them all out of the
    // cache, and decoding them again must neither decode a stream inside itself nor go down the
    // whole chain.
    PdfBuilder b;
    std::string_view held = "12 0 13 13 /FlateDecode (inside)";
    b.stream(10, held, "/Type/ObjStm/N 2/First 11/Filter 12 0 R");
    const int chain = 2000;
    for (int i = 0; i < chain; ++i) {
        std::string header = std::to_string(100000 + i) + " 0 " + std::to_string(200000 + i) + " 6 ";
        b.stream(1000 + i, header + "/Crypt (link " + std::to_string(i) + ")",
                 "/Type/ObjStm/N 2/First " + std::to_string(header.size()) + "/Filter " +
                     std::to_string(100000 + i + 1) + " 0 R");
    }
    b.stream(20, "14 0 (big)" + std::string(kPdfRetainedObjectStreams + 1, ' '), "/Type/ObjStm/N 1/First 5");
    b.stream(21, "15 0 (small)", "/Type/ObjStm/N 1/First 5");
    Opened o(b.build());
    ASSERT_EQ(o.doc.object_streams.size(), size_t(chain + 3));
    EXPECT_EQ(o.doc.recent_object_streams.size(), 1u);  // only stream 21 is still held
    EXPECT_EQ(string_of(o.get(13)), "inside");
    EXPECT_EQ(string_of(o.get(200000)), "link 0");
    EXPECT_EQ(o.doc.object_streams_decoding, 0u);
}

TEST(PdfDocumentResolve, ChainsOfReferencesStopAfterEightLookups) {
    PdfBuilder b;
    for (int i = 1; i <= 9; ++i) b.object(i, std::to_string(i + 1) + " 0 R");
    b.object(10, "(end)");
    Opened o(b.build());
    // From 3: 8 lookups reach object 10's value (4, 5, ... 10, then its value).
    EXPECT_EQ(resolve_pdf_reference(o.doc, PdfObject(PdfReference{3}))->string()->bytes, "end");
    PdfValue stuck = resolve_pdf_reference(o.doc, PdfObject(PdfReference{1}));
    ASSERT_TRUE(stuck->reference());
    EXPECT_EQ(stuck->reference()->number, 9u);
    EXPECT_TRUE(resolve_pdf_reference(o.doc, PdfObject(PdfReference{77}))->is_null());
    EXPECT_FALSE(resolve_pdf_dict(o.doc, PdfObject(PdfReference{10})));
}

TEST(PdfDocumentResolve, DecodedBytesWidenTheLookupAllowanceOnlyUpToAFewTimesTheFile) {
    // A few kilobytes of a file inflate to a gigabyte; that must not buy gigabytes of parsing.
    const std::string file(1 << 20, ' ');
    PdfDocument doc(file);
    doc.budget.decoded_bytes = kPdfDocumentBudget - 1;
    doc.lookup_bytes = kPdfLookupAllowance + 100 * file.size();
    EXPECT_TRUE(doc.lookups_exhausted());
    // Decoded bytes of a few times the file's size (object streams) still widen it.
    doc.budget.decoded_bytes = 3 * file.size();
    doc.lookup_bytes = kPdfLookupAllowance + kPdfLookupFactor * 4 * file.size();
    EXPECT_FALSE(doc.lookups_exhausted());
}

std::string read_text(const std::string& bytes) { return read_pdf_text(bytes).value_or("<unreadable>"); }

std::string page(std::string_view text) { return "BT /F1 12 Tf (" + std::string(text) + ") Tj ET"; }

TEST(PdfDocumentPages, ThePageTreeIsWalkedInOrderWithInheritedResources) {
    std::string bytes = PdfBuilder()
                            .object(1, "<</Type/Catalog/Pages 2 0 R>>")
                            .object(2, "<</Type/Pages/Kids[3 0 R 6 0 R]/Resources<</Font<</F1 9 0 R>>>>>>")
                            .object(3, "<</Type/Pages/Kids[4 0 R 5 0 R]>>")
                            .object(4, "<</Type/Page/Contents 10 0 R>>")
                            .object(5, "<</Type/Page/Contents 11 0 R>>")
                            .object(6, "<</Type/Page/Contents 12 0 R/Resources<<>>>>")  // own empty resources
                            .object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
                            .stream(10, page("one"))
                            .stream(11, page("two"))
                            .stream(12, page("three"))
                            .trailer("<</Root 1 0 R>>")
                            .build();
    EXPECT_EQ(read_text(bytes), "one two");
}

TEST(PdfDocumentPages, CyclesAndDeepTreesEnd) {
    std::string cycle = PdfBuilder()
                            .object(1, "<</Type/Catalog/Pages 2 0 R>>")
                            .object(2, "<</Type/Pages/Kids[3 0 R 2 0 R]/Resources<</Font<</F1 9 0 R>>>>>>")
                            .object(3, "<</Type/Pages/Kids[2 0 R 4 0 R]>>")
                            .object(4, "<</Type/Page/Contents 10 0 R>>")
                            .object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
                            .stream(10, page("once"))
                            .trailer("<</Root 1 0 R>>")
                            .build();
    EXPECT_EQ(read_text(cycle), "once");

    // A chain of 70 Pages nodes: pages below depth 64 are not reached; the fallback pass
    // then does not run, because the tree did count the shallow page.
    PdfBuilder deep;
    deep.object(1, "<</Type/Catalog/Pages 100 0 R>>");
    for (int i = 0; i < 70; ++i)
        deep.object(100 + i, "<</Type/Pages/Kids[" + std::string(i == 0 ? "3 0 R " : "") + std::to_string(101 + i) +
                                 " 0 R]/Resources<</Font<</F1 9 0 R>>>>>>");
    deep.object(170, "<</Type/Page/Contents 11 0 R>>");
    deep.object(3, "<</Type/Page/Contents 10 0 R>>");
    deep.object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    deep.stream(10, page("shallow")).stream(11, page("deep")).trailer("<</Root 1 0 R>>");
    EXPECT_EQ(read_text(deep.build()), "shallow");
}

TEST(PdfDocumentPages, WithoutAUsableTreeEveryPageObjectIsReadInNumberOrder) {
    std::string bytes = PdfBuilder()
                            .object(1, "<</Type/Catalog/Pages 99 0 R>>")  // Pages points nowhere
                            .object(2, "<</Type/Pages/Resources<</Font<</F1 9 0 R>>>>>>")
                            .object(8, "<</Type/Page/Parent 7 0 R/Contents 11 0 R>>")
                            .object(7, "<</Type/Pages/Parent 2 0 R>>")  // resources from the grandparent
                            .object(5, "<</Type/Page/Parent 2 0 R/Contents 10 0 R>>")
                            .object(6, "<</Type/Page/Contents 12 0 R/Resources<</Font<</F1 9 0 R>>>>>>")
                            .object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
                            .stream(10, page("five"))
                            .stream(11, page("eight"))
                            .stream(12, page("six"))
                            // Resources from a direct Parent inside the page's indirect one.
                            .object(13, "<</Type/Page/Parent 14 0 R/Contents 15 0 R>>")
                            .object(14, "<</Type/Pages/Parent<</Type/Pages/Resources 16 0 R>>>>")
                            .stream(15, page("thirteen"))
                            .object(16, "<</Font<</F1 9 0 R>>>>")
                            .trailer("<</Root 1 0 R>>")
                            .build();
    EXPECT_EQ(read_text(bytes), "five six eight thirteen");
}

TEST(PdfDocumentPages, FilesWithoutObjectsAreUnreadableAndEmptyPagesReadAsEmpty) {
    EXPECT_FALSE(read_pdf_text("%PDF-1.4\nnothing here\n%%EOF"));
    EXPECT_FALSE(read_pdf_text(""));
    auto empty = read_pdf_text(PdfBuilder().object(1, "<</Type/Page>>").build());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");
}

TEST(PdfDocumentPages, AContentStreamSharedByEveryPageIsReadOnEveryPage) {
    // 4,000 pages read the same 32 KiB of content, 128 MiB in all: more than the reading
    // allowance of this small file, but every byte of it decodes to content.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>");
    std::string kids;
    const int pages = 4000;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(100 + i) + " 0 R ";
        b.object(100 + i, "<</Type/Page/Contents 10 0 R>>");
    }
    b.object(2, "<</Type/Pages/Kids[" + kids + "]/Resources<</Font<</F1 9 0 R>>>>>>");
    b.object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>");
    b.stream(10, "%" + std::string(32 * 1024, 'x') + "\n" + page("w")).trailer("<</Root 1 0 R>>");
    const std::string bytes = b.build();
    PdfDocument reading(bytes);
    auto text = read_pdf_document_text(reading);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), size_t(2 * pages - 1));
    EXPECT_FALSE(reading.lookups_exhausted());
}

TEST(PdfDocumentPages, TheCancelTestStopsReading) {
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>");
    std::string kids;
    for (int i = 0; i < 50; ++i) {
        kids += std::to_string(100 + i) + " 0 R ";
        b.object(100 + i, "<</Type/Page/Contents 10 0 R/Resources<</Font<</F1 9 0 R>>>>>>");
    }
    b.object(2, "<</Type/Pages/Kids[" + kids + "]>>");
    b.object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>").stream(10, page("word")).trailer("<</Root 1 0 R>>");
    std::string bytes = b.build();
    int calls = 0;
    auto text = read_pdf_text(bytes, [&] { return ++calls > 3; });
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "word word");
}

}  // namespace
}  // namespace brisklet::pdf
