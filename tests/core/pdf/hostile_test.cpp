// Damaged and hostile input: qpdf's own test corpus, truncated and byte-flipped fixtures, deep
// nesting and decompression bombs. Nothing may crash or hang, and every document stays within
// its decoding budget and text limit.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "core/pdf/document_text.h"
#include "core/pdf/reader.h"
#include "core/pdf/text_sink.h"
#include "pdf_builder.h"

namespace brisklet::pdf {
namespace {

namespace fs = std::filesystem;
using pdf_test::fixture_path;
using pdf_test::PdfBuilder;
using pdf_test::read_file_bytes;

struct Outcome {
    bool readable = false;
    uint64_t decoded_bytes = 0;
    size_t text_size = 0;
    double seconds = 0;
};

// The calling thread's own processor time: the work done, however busy the machine is.
double thread_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Outcome read_within_budgets(std::string_view bytes) {
    const double start = thread_seconds();
    PdfDocument doc(bytes);
    auto text = read_pdf_document_text(doc);
    Outcome o;
    o.readable = text.has_value();
    o.text_size = text ? text->size() : 0;
    o.decoded_bytes = doc.budget.decoded_bytes;
    o.seconds = thread_seconds() - start;
    return o;
}

void expect_within_budgets(const Outcome& o, const std::string& what) {
    EXPECT_LE(o.decoded_bytes, kPdfDocumentBudget) << what;
    EXPECT_LE(o.text_size, kPdfTextLimit + 8) << what;
}

// A guard against work without end: processor seconds, far above the second each file is
// expected to take (see bench/pdf).
constexpr double kHangSeconds = 10;

TEST(PdfHostile, EveryFileOfQpdfsCorpusIsReadOrRefused) {
    fs::path dir = fs::path(BRISKLET_SHARED_TESTDATA) / "qpdf-corpus/qpdf/qtest/qpdf";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "qpdf's corpus is not at " << dir;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".pdf") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 500u);

    std::vector<Outcome> outcomes(files.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < files.size(); i = next++) outcomes[i] = read_within_budgets(read_file_bytes(files[i]));
    };
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (auto& t : pool) t.join();

    size_t readable = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string name = files[i].filename().string();
        expect_within_budgets(outcomes[i], name);
        EXPECT_LT(outcomes[i].seconds, kHangSeconds) << name;
        readable += outcomes[i].readable;
    }
    // Most of the corpus is readable; the rest is damaged or needs a password on purpose.
    EXPECT_GT(readable, files.size() * 8 / 10);
}

std::vector<std::string> hostile_sources() {
    std::vector<std::string> out;
    for (std::string_view name : {"latin-objstm.pdf", "gs-type1.pdf", "gs-lzw.pdf", "enc-aes-128.pdf",
                                  "enc-aes-256-objstm.pdf", "cjk-cmaps.pdf"})
        out.push_back(read_file_bytes(fixture_path(name)));
    return out;
}

TEST(PdfHostile, TruncatedFilesNeverCrash) {
    for (const std::string& bytes : hostile_sources()) {
        ASSERT_FALSE(bytes.empty());
        for (size_t cut = 0; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 97)) {
            Outcome o = read_within_budgets(std::string_view(bytes).substr(0, cut));
            expect_within_budgets(o, "cut at " + std::to_string(cut));
        }
    }
}

TEST(PdfHostile, ByteFlippedFilesNeverCrash) {
    std::mt19937 rng(12345);
    for (const std::string& original : hostile_sources()) {
        for (int round = 0; round < 150; ++round) {
            std::string bytes = original;
            int flips = 1 + int(rng() % 8);
            for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<char>(1 + rng() % 255);
            Outcome o = read_within_budgets(bytes);
            expect_within_budgets(o, "round " + std::to_string(round));
        }
    }
}

TEST(PdfHostile, DeepNestingIsCut) {
    std::vector<std::string> files;
    files.push_back("1 0 obj " + std::string(1 << 20, '[') + " endobj");
    files.push_back("1 0 obj " + [] {
        std::string s;
        for (int i = 0; i < 200000; ++i) s += "<</A ";
        return s;
    }() + " endobj");
    files.push_back(pdf_test::one_page_pdf("BT /F1 10 Tf " + std::string(1 << 20, '[') + " (x) TJ ET"));
    files.push_back(pdf_test::one_page_pdf("BT /F1 10 Tf " + [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "<</A ";
        return s;
    }() + " (y) Tj ET"));
    // Kids nested in arrays, and a reference chain through a thousand objects.
    PdfBuilder chain;
    chain.object(1, "<</Type/Catalog/Pages 2 0 R>>").object(2, "<</Kids 3 0 R>>");
    for (int i = 3; i < 1000; ++i) chain.object(i, std::to_string(i + 1) + " 0 R");
    files.push_back(chain.trailer("<</Root 1 0 R>>").build());
    for (const auto& bytes : files) expect_within_budgets(read_within_budgets(bytes), "nested");
}

TEST(PdfHostile, DecompressionBombsStopAtTheDocumentBudget) {
    // Twenty object streams of 64 KiB that each inflate to 64 MiB, then a page whose content is
    // another such bomb: the budget of 1 GiB is used up before the page is reached.
    const std::string bomb = pdf_test::deflate_bytes("1 0 " + std::string(kPdfStreamLimit - 4, ' '));
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(2, "<</Type/Pages/Kids[3 0 R]>>")
        .object(3, "<</Type/Page/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>")
        .flate_stream(4, "BT /F1 10 Tf (word) Tj ET")
        .object(5, "<</Type/Font/Subtype/Type1>>");
    for (int i = 0; i < 20; ++i) b.stream(100 + i, bomb, "/Type/ObjStm/N 1/First 4/Filter/FlateDecode");
    std::string bytes = b.trailer("<</Root 1 0 R>>").build();
    ASSERT_LT(bytes.size(), 4u << 20);
    PdfDocument doc(bytes);
    auto text = read_pdf_document_text(doc);
    ASSERT_TRUE(text);
    EXPECT_EQ(doc.budget.decoded_bytes, kPdfDocumentBudget);
    EXPECT_EQ(*text, "");
}

TEST(PdfHostile, RepeatedLookupsOfLargeObjectsStop) {
    // Twenty thousand pages share a Resources dictionary of 200,000 entries, parsed afresh for
    // every page: without a bound that is some 28 GB of parsing.
    std::string resources = "<</Font<</F1 5 0 R>>";
    for (int i = 0; i < 200000; ++i) resources += "/a" + std::to_string(i) + " 1";
    resources += ">>";
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>")
        .object(5, "<</Type/Font/Subtype/Type1>>")
        .object(6, resources)
        .stream(7, "BT /F1 10 Tf (p) Tj ET");
    std::string kids;
    for (int i = 0; i < 20000; ++i) {
        kids += std::to_string(100 + i) + " 0 R ";
        b.object(100 + i, "<</Type/Page/Resources 6 0 R/Contents 7 0 R>>");
    }
    b.object(2, "<</Type/Pages/Kids[" + kids + "]>>");
    std::string bytes = b.trailer("<</Root 1 0 R>>").build();
    PdfDocument doc(bytes);
    auto text = read_pdf_document_text(doc);
    ASSERT_TRUE(text);
    EXPECT_TRUE(doc.lookups_exhausted());
    EXPECT_LE(doc.lookup_bytes, kPdfLookupAllowance + kPdfLookupFactor * (bytes.size() + doc.budget.decoded_bytes) + resources.size() + 64);
    EXPECT_GT(text->size(), 100u);  // the first pages were read
}

// Files that make the reader do the same work again and again. Each would keep a reader busy for
// minutes or hours if that work were not bounded.
TEST(PdfHostile, RepeatedWorkIsBounded) {
    const std::string bomb = pdf_test::deflate_bytes(std::string(8 << 20, ' '), 1);
    auto pages_sharing = [&](std::string_view stream_entries) {
        PdfBuilder b;
        b.object(1, "<</Type/Catalog/Pages 2 0 R>>").stream(4, bomb, stream_entries);
        std::string kids;
        for (int i = 0; i < 20000; ++i) {
            kids += std::to_string(100 + i) + " 0 R ";
            b.object(100 + i, "<</Type/Page/Contents 4 0 R>>");
        }
        return b.object(2, "<</Type/Pages/Kids[" + kids + "]>>").trailer("<</Root 1 0 R>>").build();
    };
    // A page whose content array names one stream 300,000 times: once with a large dictionary,
    // once with long data that decodes to nothing.
    auto content_array_naming_one_stream = [](std::string_view data, std::string_view entries) {
        std::string refs;
        for (int i = 0; i < 300000; ++i) refs += "4 0 R ";
        return PdfBuilder()
            .object(1, "<</Type/Catalog/Pages 2 0 R>>")
            .object(2, "<</Type/Pages/Kids[3 0 R]>>")
            .object(3, "<</Type/Page/Contents[" + refs + "]>>")
            .stream(4, data, entries)
            .trailer("<</Root 1 0 R>>")
            .build();
    };
    const std::string large_dictionary = "/Padding(" + std::string(64 * 1024, 'x') + ")";
    auto repeated = [](std::string_view head, std::string_view unit, int count, std::string_view tail) {
        std::string out(head);
        for (int i = 0; i < count; ++i) out += unit;
        return out + std::string(tail);
    };
    // Stream objects whose wrong Length points into one long run of white space that is not
    // followed by "endstream".
    auto lengths_into_white_space = [] {
        const int count = 4000;
        const size_t region = 16 + size_t(count) * 80;
        std::string out = "%PDF-1.4\n";
        for (int i = 0; i < count; ++i) {
            std::string head = std::to_string(i + 1) + " 0 obj <</Length ";
            size_t data_start = out.size() + head.size() + 20;
            std::string object = head + std::to_string(region + 100 - data_start) + ">> stream\nx\nendstream endobj";
            object.resize(79, ' ');
            out += object + "\n";
        }
        out.resize(region, '\n');
        return out + std::string(1 << 20, ' ') + "x";
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"pages sharing a stream whose last filter is unsupported", pages_sharing("/Filter[/FlateDecode/DCTDecode]")},
        {"a content array naming a stream with a large dictionary", content_array_naming_one_stream("q Q", large_dictionary)},
        {"a content array naming a stream that decodes to nothing", content_array_naming_one_stream(std::string(1 << 20, ' '), "/Filter/AHx")},
        {"trailers nested in trailers", repeated("1 0 obj 1 endobj\n", "trailer <<\n", 100000, ">>")},
        {"unclosed trailers", repeated("1 0 obj 1 endobj\n", "trailer << /A [\n", 30000, "")},
        {"stream lengths pointing into one run of white space", lengths_into_white_space()},
    };
    for (const Case& c : cases) {
        Outcome o = read_within_budgets(c.bytes);
        EXPECT_TRUE(o.readable) << c.what;
        expect_within_budgets(o, c.what);
        EXPECT_LT(o.seconds, kHangSeconds) << c.what;
    }
}

TEST(PdfHostile, TextStopsAtItsLimit) {
    // 8 MiB of letters shown eleven times through a form drawn on eleven pages... each form is
    // drawn once, so the pages repeat their own content instead.
    const std::string content = "BT /F1 10 Tf (" + std::string(8 << 20, 'a') + ") Tj ET";
    const std::string packed = pdf_test::deflate_bytes(content);
    PdfBuilder b;
    b.object(1, "<</Type/Catalog/Pages 2 0 R>>").object(5, "<</Type/Font/Subtype/Type1>>");
    std::string kids;
    for (int i = 0; i < 10; ++i) {
        kids += std::to_string(100 + i) + " 0 R ";
        b.object(100 + i, "<</Type/Page/Contents 9 0 R>>");
    }
    b.stream(9, packed, "/Filter/FlateDecode");
    b.object(2, "<</Type/Pages/Kids[" + kids + "]/Resources<</Font<</F1 5 0 R>>>>>>").trailer("<</Root 1 0 R>>");
    auto text = read_pdf_text(b.build());
    ASSERT_TRUE(text);
    EXPECT_GT(text->size(), kPdfTextLimit);
    EXPECT_LE(text->size(), kPdfTextLimit + 8);
}

}  // namespace
}  // namespace brisklet::pdf
