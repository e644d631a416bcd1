// The compiled query: needle forms, code pages, the substring finder and whole-text matching.
#include <gtest/gtest.h>

#include <random>

#include "core/content/needles.h"
#include "platform/code_page.h"

using namespace brisklet;
using namespace brisklet::content;

namespace {

NeedleSet build(std::vector<std::string> terms, int code_page = 1252) {
    auto set = build_needle_set(terms, code_page);
    EXPECT_TRUE(set);
    return set ? std::move(*set) : NeedleSet{};
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

TEST(Needles, FormsOfOneTerm) {
    struct Case {
        std::string term;
        int code_page;
        std::string utf8, utf16le, utf16be, ansi;  // hex; ansi "-" when there is none
        std::vector<NeedleForm> raw;
    };
    const Case cases[] = {
        // ASCII folds; no ANSI form because it equals the UTF-8 bytes.
        {"Ab", 1252, "6162", "61006200", "00610062", "-", {NeedleForm::Utf16le}},
        {"CAFÉ", 1252, "636166c389", "630061006600c900", "00630061006600c9", "636166c9",
         {NeedleForm::Utf16le, NeedleForm::Ansi}},
        // One CJK character: 3 UTF-8 bytes, 2 UTF-16 bytes, no raw form. 1252 cannot hold it.
        {"東", 1252, "e69db1", "7167", "6771", "-", {}},
        // 京 is U+4EAC: its byte 0x4E folds like the letter N.
        {"東京", 932, "e69db1e4baac", "7167ac6e", "67716eac", "938c8b9e", {NeedleForm::Utf16le, NeedleForm::Ansi}},
        // Past U+FFFF: a surrogate pair, byte 0x3D/0xDE left alone, 0x4C ... no letters to fold.
        {"😀x", 1252, "f09f988078", "3dd800de7800", "d83dde000078", "-", {NeedleForm::Utf16le, NeedleForm::Ansi}},
        // UTF-16 bytes 0x41..0x5A of non-ASCII characters fold too (U+0141 Ł -> 41 01 -> 61 01).
        {"Łx", 1252, "c58178", "61017800", "01610078", "-", {NeedleForm::Utf16le}},
    };
    for (const Case& c : cases) {
        // A second term lets a one-character term compile too.
        const NeedleSet set = build({c.term, "zz"}, c.code_page);
        ASSERT_EQ(set.terms.size(), 2u) << c.term;
        const TermNeedles& t = set.terms[0];
        EXPECT_EQ(hex(t.utf8.needle()), c.utf8) << c.term;
        EXPECT_EQ(hex(t.utf16le.needle()), c.utf16le) << c.term;
        EXPECT_EQ(hex(t.utf16be.needle()), c.utf16be) << c.term;
        EXPECT_EQ(t.ansi ? hex(t.ansi->needle()) : "-", c.ansi) << c.term;
        EXPECT_EQ(t.raw, c.raw) << c.term;
    }
}

TEST(Needles, SetFlags) {
    // A one-character CJK term alone compiles to nothing: no content search runs.
    EXPECT_FALSE(build_needle_set({"東"}, 1252));
    EXPECT_FALSE(build_needle_set({"a", "b"}, 1252));

    const NeedleSet ab = build({"ab"});
    EXPECT_TRUE(ab.all_raw);
    EXPECT_FALSE(ab.non_ascii);
    EXPECT_EQ(ab.longest, 4u);

    // The one-character term still counts: it has no raw form, so legacy files are left out.
    const NeedleSet mixed = build({"東", "report"});
    EXPECT_EQ(mixed.terms.size(), 2u);
    EXPECT_FALSE(mixed.all_raw);
    EXPECT_TRUE(mixed.non_ascii);
    EXPECT_EQ(mixed.longest, 12u);

    const NeedleSet jp = build({"東京都"}, 932);
    EXPECT_EQ(jp.longest, 9u);  // UTF-8 9, UTF-16 6, CP932 6
}

TEST(Needles, AnsiCodePageOfLocale) {
    struct Case {
        std::string_view locale;
        int code_page;
    };
    constexpr Case cases[] = {{"ja_JP.UTF-8", 932}, {"ja", 932},          {"ko_KR.UTF-8", 949}, {"zh_TW.UTF-8", 950},
                              {"zh_HK", 950},       {"zh_MO.UTF-8", 950}, {"zh_CN.UTF-8", 936}, {"zh_SG", 936},
                              {"zh", 936},          {"de_DE.UTF-8", 1252}, {"C", 1252},         {"", 1252},
                              {"jam_JM", 1252}};
    for (const Case& c : cases) EXPECT_EQ(platform::ansi_code_page_of_locale(c.locale), c.code_page) << c.locale;
}

TEST(Needles, StrictCodePageConversion) {
    EXPECT_EQ(to_ansi_code_page("é", 1252), "\xe9");
    EXPECT_FALSE(to_ansi_code_page("ā", 1252));  // no mapping: no best fit either
    EXPECT_FALSE(to_ansi_code_page("東", 1252));
    EXPECT_EQ(to_ansi_code_page("한", 949), "\xc7\xd1");
    EXPECT_EQ(to_ansi_code_page("中", 950), "\xa4\xa4");
    EXPECT_EQ(to_ansi_code_page("中", 936), "\xd6\xd0");
    EXPECT_FALSE(to_ansi_code_page("x", 12345));
}

TEST(Needles, MatchTermsFoldsAsciiOnly) {
    const NeedleSet set = build({"Report", "CAFÉ"});
    struct Case {
        std::string text;
        bool matched;
    };
    const Case cases[] = {
        {"the REPORT of the cafÉ", true},
        {"the report of the CAFÉ", true},
        {"the report of the café", false},  // É and é differ: only ASCII letters fold
        {"the report alone", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(match_terms(set, text), c.matched) << c.text;
    }
    std::string text = "ReportCAFÉ";
    match_terms(set, text);
    EXPECT_EQ(text, "reportcafÉ");  // lower-cased in place
}

TEST(Needles, TermStreamAgreesWithTheWholeTextWhereverItIsCut) {
    const NeedleSet set = build({"Report", "CAFÉ"});
    // Terms far apart, so that the stream has searched and dropped the first before the second.
    const std::string filler(200000, 'x');
    const std::string texts[] = {
        "the REPORT " + filler + " of the cafÉ",
        "the report " + filler + " of the café",
        "report" + filler,
        "CAFÉ report",
        "",
    };
    for (const std::string& text : texts) {
        std::string whole = text;
        const bool want = match_terms(set, whole);
        // Every cut through both terms, and pieces of every size up to a few bytes.
        std::vector<std::vector<std::size_t>> cuts;
        for (std::size_t at = 0; at <= text.size(); at += (at < 16 || text.size() - at < 16) ? 1 : 4096)
            cuts.push_back({at});
        cuts.push_back({});
        for (std::size_t step : {1u, 3u, 7u}) {
            std::vector<std::size_t> every;
            for (std::size_t at = step; at < std::min<std::size_t>(text.size(), 64); at += step) every.push_back(at);
            cuts.push_back(every);
        }
        for (const auto& points : cuts) {
            TermStream stream(set);
            std::size_t from = 0;
            for (std::size_t at : points) {
                stream.add(std::string_view(text).substr(from, at - from));
                from = at;
            }
            stream.add(std::string_view(text).substr(from));
            EXPECT_EQ(stream.all_found(), want) << text.substr(0, 20) << " cut at " << (points.empty() ? 0 : points[0]);
        }
    }
}

TEST(ByteFinder, AgreesWithPlainSearchOnRandomText) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> letter(0, 3);
    for (int round = 0; round < 300; ++round) {
        std::string text(rng() % 200, ' ');
        for (char& c : text) c = static_cast<char>('a' + letter(rng));
        std::string needle(1 + rng() % 6, ' ');
        for (char& c : needle) c = static_cast<char>('a' + letter(rng));
        const ByteFinder finder(needle);
        EXPECT_EQ(finder.find(text), text.find(needle)) << text << " / " << needle;
    }
    // A hit in the last possible place, past the last full vector, and bytes above 0x7F.
    std::string long_text(1000, 'q');
    long_text += "needle\xff";
    EXPECT_EQ(ByteFinder("needle\xff").find(long_text), 1000u);
    EXPECT_EQ(ByteFinder("needle\xfe").find(long_text), std::string::npos);
    EXPECT_EQ(ByteFinder("").find("abc"), 0u);
    EXPECT_EQ(ByteFinder("abcd").find("abc"), std::string::npos);
}

// The folded search against folding a copy and searching it, over text of mixed case, letters
// next to their case bit's neighbours ('@', '[', '`', '{') and NUL bytes, across vector edges.
TEST(ByteFinder, FoldedSearchAgreesWithSearchingAFoldedCopy) {
    std::mt19937 rng(11);
    const std::string alphabet("abAB@[`{\x01\xc1", 10);
    auto folded = [](std::string s) {
        fold_ascii(s.data(), s.size());
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        std::string text(rng() % 150, ' ');
        for (char& c : text) c = alphabet[rng() % alphabet.size()];
        if (rng() % 3 == 0 && !text.empty()) text[rng() % text.size()] = '\0';
        std::string needle(1 + rng() % 5, ' ');
        for (char& c : needle) c = alphabet[rng() % alphabet.size()];
        needle = folded(needle);
        const ByteFinder finder(needle);
        const std::size_t want = folded(text).find(needle);
        EXPECT_EQ(finder.find_folded(text), want) << text << " / " << needle;
        const auto look = finder.find_folded_noting_nul(text);
        const bool nul = text.find('\0') != std::string::npos;
        EXPECT_EQ(look.nul, nul) << text << " / " << needle;
        EXPECT_EQ(look.at, nul ? std::string::npos : want) << text << " / " << needle;
    }
    // A NUL wherever it is in a long text: before the probes' offset, inside the scanned vectors,
    // after a hit and in the tail past the last whole vector.
    const std::string needle = "zanzibarquokka";
    std::string text(1000, 'x');
    text.replace(500, needle.size(), "ZanzibarQuokka");
    for (std::size_t at : {0u, 3u, 100u, 499u, 600u, 990u, 999u}) {
        std::string with_nul = text;
        with_nul[at] = '\0';
        const auto look = ByteFinder(needle).find_folded_noting_nul(with_nul);
        EXPECT_TRUE(look.nul) << at;
        EXPECT_EQ(look.at, std::string::npos) << at;
    }
    EXPECT_EQ(ByteFinder(needle).find_folded_noting_nul(text).at, 500u);
    EXPECT_FALSE(ByteFinder(needle).find_folded_noting_nul(text).nul);
    // A needle with a capital is never in text read lower-cased.
    EXPECT_EQ(ByteFinder("Quokka").find_folded(text), std::string::npos);
}
