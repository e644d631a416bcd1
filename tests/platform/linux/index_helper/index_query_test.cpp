/*
 * Checks both ends of the index helper's query path. parse_index_statement accepts only one fixed
 * statement shape: SELECT TOP n System.ItemUrl FROM SYSTEMINDEX WHERE, followed by LIKE name
 * terms, CONTAINS word terms and at most one file scope, joined by AND. It returns them as an
 * IndexQuery. sparql_for turns an IndexQuery back into SPARQL text in which every term appears
 * only as a ~-named placeholder. name_prefilter and glob_literal are checked on their own.
 */
#include "platform/linux/index_helper/index_query.h"

#include <gtest/gtest.h>

using namespace brisklet::platform::index_helper;

namespace {

// Every accepted case but the last shares this prefix. Its limit of 301 comes back as the first
// field of each expected IndexQuery.
const std::string kHead = "SELECT TOP 301 System.ItemUrl FROM SYSTEMINDEX WHERE ";

}  // namespace

TEST(IndexQuery, ReadsTheNameSearchStatementBack) {
    // Each expected IndexQuery holds, in order: the TOP limit, the LIKE terms unescaped, the
    // CONTAINS terms without quotes or star, and the scope path with file: dropped. Inside a
    // literal, '' is one quote and [%], [_], [[] are the plain characters, so '%50[%][_]off%'
    // gives 50%_off. AND inside the quoted scope does not split it.
    const std::pair<std::string, IndexQuery> cases[] = {
        {kHead + "System.FileName LIKE '%50[%][_]off%'", {301, {"50%_off"}, {}, std::nullopt}},
        {kHead + "System.FileName LIKE '%o''brien%' AND System.FileName LIKE '%a[[]b%'", {301, {"o'brien", "a[b"}, {}, std::nullopt}},
        {kHead + "System.FileName LIKE '%copy [[]1]%'", {301, {"copy [1]"}, {}, std::nullopt}},  // "]" alone is a letter
        {kHead + "CONTAINS(*, '\"annual*\"') AND CONTAINS(*, '\"o''x*\"')", {301, {}, {"annual", "o'x"}, std::nullopt}},
        {kHead + "System.FileName LIKE '%x%' AND SCOPE='file:/home/o''neil/A AND B'",
         {301, {"x"}, {}, std::string("/home/o'neil/A AND B")}},
        {"SELECT TOP 5 System.ItemUrl FROM SYSTEMINDEX WHERE System.FileName LIKE '%\u00fc%'", {5, {"\u00fc"}, {}, std::nullopt}},
    };
    for (const auto& [statement, want] : cases) {
        const auto got = parse_index_statement(statement);
        ASSERT_TRUE(got.has_value()) << statement;
        EXPECT_EQ(*got, want) << statement;
    }
}

// Each of these must come back as nullopt: bare wildcards, an anchored pattern, an unknown
// bracket, an undoubled quote, trailing text after a term, a scope alone, two scopes or a non-file
// one, an unquoted word, TOP 0 or an oversized limit, another column, and lower-case keywords.
TEST(IndexQuery, RefusesEveryOtherShape) {
    const std::string refused[] = {
        "",
        "SELECT TOP 301 System.ItemUrl FROM SYSTEMINDEX WHERE ",
        kHead + "System.FileName LIKE '%a%b%'",          // a bare wildcard
        kHead + "System.FileName LIKE '%a_b%'",
        kHead + "System.FileName LIKE 'a%'",             // not a substring
        kHead + "System.FileName LIKE '%[x]%'",          // not one of our escapes
        kHead + "System.FileName LIKE '%o'brien%'",      // a quote not doubled
        kHead + "System.FileName LIKE '%x%' OR 1=1",
        kHead + "System.FileName LIKE '%x%'; DROP",
        kHead + "SCOPE='file:/a'",                       // a scope alone
        kHead + "System.FileName LIKE '%x%' AND SCOPE='file:/a' AND SCOPE='file:/b'",
        kHead + "System.FileName LIKE '%x%' AND SCOPE='http:/a'",
        kHead + "CONTAINS(*, '\"a\"b*\"')",
        kHead + "CONTAINS(*, 'a*')",
        "SELECT TOP 0 System.ItemUrl FROM SYSTEMINDEX WHERE System.FileName LIKE '%x%'",
        "SELECT TOP 99999999999 System.ItemUrl FROM SYSTEMINDEX WHERE System.FileName LIKE '%x%'",
        "SELECT TOP 301 System.ItemPathDisplay FROM SYSTEMINDEX WHERE System.FileName LIKE '%x%'",
        "select top 301 System.ItemUrl from SYSTEMINDEX where System.FileName LIKE '%x%'",
    };
    for (const auto& statement : refused) EXPECT_FALSE(parse_index_statement(statement).has_value()) << statement;
}

TEST(IndexQuery, TermsReachTheQueryOnlyAsParameters) {
    // Every term is written to break out of a quoted SPARQL string. None of their text may reach
    // the output; only the placeholders ~n0 and ~n1 for names, ~w0 for the word and ~below for the
    // scope may appear.
    const IndexQuery query{301, {"x\") } DROP {", "y"}, {"w\""}, std::string("/a\" }")};
    const std::string sparql = sparql_for(query);
    EXPECT_EQ(sparql.find("DROP"), std::string::npos);
    EXPECT_EQ(sparql.find("/a"), std::string::npos);
    EXPECT_NE(sparql.find("LCASE(~n0)"), std::string::npos);
    EXPECT_NE(sparql.find("LCASE(~n1)"), std::string::npos);
    EXPECT_NE(sparql.find("fts:match ~w0"), std::string::npos);
    EXPECT_NE(sparql.find("STRSTARTS(?url, ~below)"), std::string::npos);
    EXPECT_TRUE(sparql.starts_with("SELECT DISTINCT ?url WHERE {")) << "word matches may name a file twice";
    EXPECT_TRUE(sparql.ends_with("} LIMIT 301"));
    // fts_prefix doubles each double quote, wraps the term in double quotes and adds the prefix
    // star, so o"x becomes "o""x"*.
    EXPECT_EQ(fts_prefix("o\"x"), "\"o\"\"x\"*");
}

// With names only, the query reads the FileSystem graph with no DISTINCT. For a and B, a
// case-sensitive CONTAINS over the prefilter spellings ~p0 and ~p1, joined by ||, comes before the
// lowercase checks. For ik, the prefilter has nothing to offer, so only the lowercase check is
// left.
TEST(IndexQuery, NamesAloneAskTheFileSystemGraphWithoutDistinctPrefilterFirst) {
    EXPECT_EQ(sparql_for(IndexQuery{50, {"a", "B"}, {}, std::nullopt}),
              "SELECT ?url WHERE { GRAPH tracker:FileSystem { ?f a nfo:FileDataObject ; nie:url ?url ; "
              "nfo:fileName ?name . FILTER ((CONTAINS(?name, ~p0) || CONTAINS(?name, ~p1)) && "
              "CONTAINS(LCASE(?name), LCASE(~n0)) && CONTAINS(LCASE(?name), LCASE(~n1))) } } LIMIT 50");
    EXPECT_EQ(sparql_for(IndexQuery{50, {"ik"}, {}, std::nullopt}),
              "SELECT ?url WHERE { GRAPH tracker:FileSystem { ?f a nfo:FileDataObject ; nie:url ?url ; "
              "nfo:fileName ?name . FILTER (CONTAINS(LCASE(?name), LCASE(~n0))) } } LIMIT 50");
}

// name_prefilter picks one piece from any of the terms, either two neighbouring characters or one
// character, ranked rarest. It lists that piece in every upper- and lower-case spelling. It yields
// an empty list for no terms, or when no term has a usable piece.
TEST(IndexQuery, PrefilterSpellsTheRarestNeighboursInBothCases) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {{"qwerty"}, {"qw", "qW", "Qw", "QW"}},
        {{"Report.PDF"}, {"pd", "pD", "Pd", "PD"}},
        {{"2024"}, {"20"}},                      // digits have one spelling
        {{"a", "tax-2024"}, {"ax", "aX", "Ax", "AX"}},  // any term will do: the rarest pair
        {{"e"}, {"e", "E"}},
        {{"kick"}, {"c", "C"}},                  // i and k never: other letters lower-case to them
        {{"\xC3\x9C" "bersicht"}, {"be", "bE", "Be", "BE"}},
        {{"\xC3\x9C"}, {}},
        {{"ik", "[*]"}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(name_prefilter(c.names), c.want) << (c.names.empty() ? "" : c.names[0]);
}

// glob_literal puts each *, ? and [ inside brackets and leaves every other byte as it is, ] and %
// and _ included. So [1] becomes [[]1] and ** becomes [*][*].
TEST(IndexQuery, GlobLiteralBracketsEveryPatternCharacter) {
    struct Case {
        std::string_view in;
        std::string_view want;
    };
    const Case cases[] = {{"", ""},           {"report", "report"}, {"9*r", "9[*]r"},      {"a?b", "a[?]b"},
                          {"[1]", "[[]1]"},   {"**", "[*][*]"},     {"50%_off", "50%_off"}, {"\xC3\x9C*", "\xC3\x9C[*]"}};
    for (const Case& c : cases) EXPECT_EQ(glob_literal(c.in), c.want) << c.in;
}
