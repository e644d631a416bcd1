// What reading one hostile document for content search holds at its peak: an Office part that
// inflates far past what a file may read, PDF content streams that decode to huge runs of zeros.
// Every allocation of this test binary is counted.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "core/content/document_text.h"
#include "tests/core/content/zip_fixture.h"
#include "tests/core/pdf/pdf_builder.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    const std::int64_t live = g_live += static_cast<std::int64_t>(malloc_usable_size(p));
    std::int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void counted_free(void* p) {
    if (!p) return;
    g_live -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace brisklet::content {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

NeedleSet needles(std::vector<std::string> terms) {
    auto set = build_needle_set(terms, 1252);
    EXPECT_TRUE(set);
    return set ? std::move(*set) : NeedleSet{};
}

// Runs `read`, answering the heap bytes it held at its peak beyond what was live before.
template <class Read>
std::int64_t peak_of(Read&& read) {
    const std::int64_t before = g_live.load();
    g_peak = before;
    read();
    return g_peak.load() - before;
}

// What reading for one term should give.
struct Want {
    const char* term;
    MatchResult result;
    bool cut_short;
};

// Reads once per want, with its term: the result, whether it was cut short, and a peak below `limit`.
template <class Read>
void expect_readings(std::initializer_list<Want> wants, std::int64_t limit, Read&& read) {
    for (const Want& w : wants) {
        const NeedleSet set = needles({w.term});
        DocumentMatch got;
        const std::int64_t peak = peak_of([&] { got = read(set); });
        EXPECT_EQ(got.result, w.result) << w.term;
        EXPECT_EQ(got.cut_short, w.cut_short) << w.term;
        EXPECT_LT(peak, limit) << w.term;
    }
}

// A document part: a first paragraph, `middle` bytes made by `filler`, a last paragraph.
std::string word_part(const std::string& filler, std::size_t middle) {
    std::string xml = "<w:document><w:body><w:p><w:r><w:t>early-marker</w:t></w:r></w:p>";
    while (xml.size() < middle) xml += filler;
    xml += "<w:p><w:r><w:t>late-marker</w:t></w:r></w:p></w:body></w:document>";
    return xml;
}

TEST(DocumentMemory, AnOfficePartIsReadThroughASmallWindowAndStopsAtTheFileBudget) {
    // 96 MiB of XML read with a budget of 64 MiB: held whole, the part alone would take 96.
    constexpr std::size_t kPart = 96u << 20;
    constexpr std::uint64_t kBudget = 64ull << 20;
    const std::string paragraph = "<w:p><w:r><w:t>filler words in a paragraph</w:t></w:r></w:p>";
    struct Case {
        const char* what;
        std::string filler;
    };
    const Case cases[] = {
        {"many paragraphs", paragraph},
        {"one run of text", "<w:p><w:r><w:t>" + std::string(kPart, 'a') + "</w:t></w:r></w:p>"},
        {"one tag that never closes", "<w:r " + std::string(kPart, 'b')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto archive = testing::archive_sharing_one_entry(word_part(c.filler, kPart), {"word/document.xml"});
        expect_readings({{"early-marker", MatchResult::Matched, false}, {"late-marker", MatchResult::NotMatched, true}},
                        8 * kMiB, [&](const NeedleSet& set) { return match_office_bytes(archive, "docx", set, {}, kBudget); });
    }

    // Within the budget the whole part is read and its last words are found.
    const auto small = testing::archive_sharing_one_entry(word_part(paragraph, 4u << 20), {"word/document.xml"});
    const DocumentMatch whole = match_office_bytes(small, "docx", needles({"late-marker"}), {}, kBudget);
    EXPECT_EQ(whole.result, MatchResult::Matched);
    EXPECT_FALSE(whole.cut_short);
}

TEST(DocumentMemory, PdfContentStreamsAreDecodedOnlyToTheSearchLimit) {
    // Four pages whose content streams inflate to 64 MiB of blanks each, after a page with words.
    const std::string bomb = pdf_test::deflate_bytes(std::string(64u << 20, ' '), 9);
    pdf_test::PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R 4 0 R 5 0 R 6 0 R 7 0 R]/Count 5/Resources<</Font<</F1 9 0 R>>>>>>")
        .object(9, "<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>")
        .object(3, "<</Type/Page/Parent 2 0 R/Contents 10 0 R>>")
        .flate_stream(10, "BT /F1 12 Tf 10 10 Td (quarterly harbour) Tj ET");
    for (int page = 4; page <= 7; ++page) {
        b.object(page, "<</Type/Page/Parent 2 0 R/Contents " + std::to_string(page + 10) + " 0 R>>");
        b.stream(page + 10, bomb, "/Filter /FlateDecode");
    }
    const std::string file = b.trailer("<</Root 1 0 R>>").build();
    ASSERT_LT(file.size(), 1u << 20);

    // One stream at the limit, and room for the buffer it grew in; far below one whole stream.
    expect_readings({{"harbour", MatchResult::Matched, false}, {"zephyrine", MatchResult::NotMatched, true}},
                    static_cast<std::int64_t>(2 * kPdfSearchContentStream + 4 * kMiB),
                    [&](const NeedleSet& set) { return match_pdf_bytes(file, set, {}); });
}

}  // namespace
}  // namespace brisklet::content
