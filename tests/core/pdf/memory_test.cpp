// Peak heap use while reading hostile files built to hold as much decoded data at once as they
// can. Every allocation of this test binary is counted.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/pdf/reader.h"
#include "pdf_builder.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted_alloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void counted_free(void* p) {
    if (!p) return;
    g_live -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace brisklet::pdf {
namespace {

using pdf_test::PdfBuilder;

constexpr int64_t kMiB = 1024 * 1024;

// Peak heap bytes above what was live before, while reading the file.
int64_t peak_while_reading(const std::string& bytes, std::string* text) {
    int64_t before = g_live.load();
    g_peak = before;
    *text = read_pdf_text(bytes).value_or("<unreadable>");
    ::testing::Test::RecordProperty("peak_mib", std::to_string((g_peak.load() - before) / (1024 * 1024)));
    return g_peak.load() - before;
}

std::string packed(std::string_view head, size_t size) {
    return pdf_test::deflate_bytes(std::string(head) + std::string(size - head.size(), ' '), 1);
}

TEST(PdfMemory, DecodedObjectStreamsAreNotAllKept) {
    // Twelve object streams that each inflate to 24 MiB and hold one page, visited in turn:
    // kept whole they would hold 288 MiB.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(5, "<</Type/Font/Subtype/Type1>>")
        .flate_stream(6, "BT /F1 10 Tf 0 -20 Td (page) Tj ET");
    std::string kids;
    for (int i = 0; i < 12; ++i) {
        std::string header = std::to_string(100 + i) + " 0 ";
        b.stream(200 + i, packed(header + "<</Type/Page/Contents 6 0 R>>", 24 * kMiB),
                 "/Type/ObjStm/N 1/First " + std::to_string(header.size()) + "/Filter/FlateDecode");
        kids += std::to_string(100 + i) + " 0 R ";
    }
    b.object(2, "<</Type/Pages/Kids[" + kids + "]/Resources<</Font<</F1 5 0 R>>>>>>");
    std::string text;
    int64_t peak = peak_while_reading(b.trailer("<</Root 1 0 R>>").build(), &text);
    EXPECT_LT(peak, 120 * kMiB);
    EXPECT_EQ(text.size(), 12 * 5 - 1);  // every page read
}

TEST(PdfMemory, NestedFormsHoldBoundedContent) {
    // Eight forms nested in each other, each with 40 MiB of content: 320 MiB if all were held.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]>>")
        .object(3, "<</Type/Page/Resources 9 0 R/Contents 4 0 R>>")
        .stream(4, "/X1 Do")
        .object(5, "<</Type/Font/Subtype/Type1>>");
    std::string xobjects;
    for (int i = 1; i <= 8; ++i) {
        xobjects += "/X" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
        std::string content = "BT /F1 10 Tf (L" + std::to_string(i) + ") Tj ET /X" + std::to_string(i + 1) + " Do";
        b.stream(100 + i, packed(content, 40 * kMiB), "/Subtype/Form/Filter/FlateDecode");
    }
    b.object(9, "<</Font<</F1 5 0 R>>/XObject<<" + xobjects + ">>>>");
    std::string text;
    int64_t peak = peak_while_reading(b.trailer("<</Root 1 0 R>>").build(), &text);
    EXPECT_LT(peak, 200 * kMiB);
    // The fourth form is cut to the 8 MiB left of the held-content limit: its text is kept, but
    // its "Do" lies beyond the cut.
    EXPECT_EQ(text, "L1L2L3L4");
}

TEST(PdfMemory, ContentArraysAreNotJoinedWhole) {
    // Ten parts of 24 MiB each: 240 MiB if joined whole.
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]/Resources<</Font<</F1 5 0 R>>>>>>")
        .object(5, "<</Type/Font/Subtype/Type1>>");
    std::string parts;
    for (int i = 0; i < 10; ++i) {
        b.stream(100 + i, packed("BT /F1 10 Tf (p" + std::to_string(i) + ") Tj ET", 24 * kMiB), "/Filter/FlateDecode");
        parts += std::to_string(100 + i) + " 0 R ";
    }
    b.object(3, "<</Type/Page/Contents[" + parts + "]>>");
    std::string text;
    int64_t peak = peak_while_reading(b.trailer("<</Root 1 0 R>>").build(), &text);
    EXPECT_LT(peak, 150 * kMiB);
    EXPECT_EQ(text, "p0p1p2p3p4p5p6p7p8p9");
}

TEST(PdfMemory, HugeObjectsAreNotKeptWhole) {
    // An array of sixteen million numbers: parsed whole it would take over 600 MiB.
    std::string bytes = "%PDF-1.4\n1 0 obj [";
    bytes.reserve(33 << 20);
    for (int i = 0; i < 16 * 1024 * 1024; ++i) bytes += "0 ";
    bytes += "] endobj\n2 0 obj <</Type/Page>> endobj\n";
    std::string text;
    int64_t peak = peak_while_reading(bytes, &text);
    EXPECT_LT(peak, 200 * kMiB);
    EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace brisklet::pdf
