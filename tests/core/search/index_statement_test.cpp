/*
 * Tests the search helpers that turn free text into an index query and read back the reply.
 * index_statement builds a statement from typed text. It escapes LIKE wildcards, brackets and
 * quotes, and chooses either file-name LIKE or full-text CONTAINS clauses, with an optional SCOPE
 * clause. split_query_terms breaks text only at Unicode white space. item_url_to_path, reply_paths
 * and reply_index_state read a NUL-separated reply of file URLs and one state row. Each test runs
 * a table of inputs against expected results and prints the input when a row fails.
 */
#include "core/search/index_statement.h"

#include <gtest/gtest.h>

using namespace brisklet::search;

namespace {

// One row: the raw query, whether to search contents with CONTAINS rather than file names, an
// optional root that adds a SCOPE clause, and the expected statement, which is nullopt when the
// query holds no terms.
struct StatementCase {
    std::string_view query;
    bool contents;
    std::optional<std::string> root;
    std::optional<std::string> want;
};

}  // namespace

TEST(IndexStatement, EscapesTermsAndScopes) {
    // Every statement starts with this fixed prefix, so each case only spells out the WHERE
    // clause.
    const std::string head = "SELECT TOP 301 System.ItemUrl FROM SYSTEMINDEX WHERE ";
    // Worked case: "50%_off" is wrapped in % for a substring match, while its own % and _ become
    // [%] and [_] so they match literally. A quote is doubled, as in "o''brien". In contents mode
    // each term becomes a quoted prefix "term*", and all terms are joined with AND. A query of
    // only white space, including U+3000 and U+00A0, gives nullopt even when a root is given.
    const StatementCase cases[] = {
        {"50%_off", false, std::nullopt, head + "System.FileName LIKE '%50[%][_]off%'"},
        {"o'brien", false, std::nullopt, head + "System.FileName LIKE '%o''brien%'"},
        {"a[b", false, std::nullopt, head + "System.FileName LIKE '%a[[]b%'"},
        {"  two\t words ", false, std::nullopt,
         head + "System.FileName LIKE '%two%' AND System.FileName LIKE '%words%'"},
        {"\"annual report\" o'x", true, std::nullopt,
         head + "CONTAINS(*, '\"annual*\"') AND CONTAINS(*, '\"report*\"') AND CONTAINS(*, '\"o''x*\"')"},
        {"notes", false, std::string("/home/o'neil/My Files"),
         head + "System.FileName LIKE '%notes%' AND SCOPE='file:/home/o''neil/My Files'"},
        {"   ", false, std::nullopt, std::nullopt},
        {"\u3000\u00a0", true, std::string("/x"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(index_statement(c.query, c.contents, c.root), c.want) << c.query;
}

TEST(IndexStatement, SplitsAtUnicodeWhiteSpaceOnly) {
    // Em space, ideographic space and no-break space all separate terms.
    EXPECT_EQ(split_query_terms("a\u2003b\u3000c\u00a0d"), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(split_query_terms("caf\u00e9\u200bbar"), (std::vector<std::string>{"caf\u00e9\u200bbar"}))
        << "a zero-width space is not white space";
    // A byte that is not valid UTF-8 is not white space, so it stays as its own term instead of
    // being dropped or rejecting the input.
    EXPECT_EQ(split_query_terms("\xff x"), (std::vector<std::string>{"\xff", "x"})) << "broken bytes stay in a term";
}

TEST(ItemUrl, DecodesFileUrlsAndRefusesTheRest) {
    // Only lowercase "file:" with an empty or "localhost" authority is accepted. Percent escapes
    // decode to raw bytes, so %2F becomes a slash inside the path. An escape for NUL, non-hex
    // digits or a cut-off escape rejects the whole URL.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"file:///home/a/b.txt", "/home/a/b.txt"},
        {"file://localhost/home/a/b.txt", "/home/a/b.txt"},
        {"file:///home/%C3%9Cber%2050%25.txt", "/home/\u00dcber 50%.txt"},
        {"file:///a/%2Fb", "/a//b"},
        {"file:///a/%00b", std::nullopt},
        {"file:///a/%zz", std::nullopt},
        {"file:///a/%4", std::nullopt},
        {"file://host/a", std::nullopt},
        {"FILE:///a", std::nullopt},
        {"file:a/b", std::nullopt},
        {"http://x/a", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [url, want] : cases) EXPECT_EQ(item_url_to_path(url), want) << url;
}

TEST(ItemUrl, ReplyRowsSkipEmptyAndForeignRowsAndStopAtTheLimit) {
    using namespace std::string_literals;
    // Each row ends in NUL. The empty row and the non-URL row are skipped, and the limit counts
    // only accepted paths.
    const std::string reply = "file:///a\0\0nonsense\0file:///b\0file:///c\0"s;
    EXPECT_EQ(reply_paths(reply), (std::vector<std::string>{"/a", "/b", "/c"}));
    EXPECT_EQ(reply_paths(reply, 2), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(reply_paths("").empty());
}

TEST(IndexState, ReadFromTheReplysStateRowOnly) {
    using namespace std::string_literals;
    // The state row is "index-state:" followed by a word. idle or none give a default IndexState.
    // busy gives busy=true and keeps the whole text after the prefix as detail. An unknown word,
    // or a reply without a state row, gives nullopt. The prefix inside a file URL does not count
    // as a state row.
    const std::vector<std::pair<std::string, std::optional<IndexState>>> cases = {
        {"file:///a\0index-state:idle\0"s, IndexState{}},
        {"index-state:none\0"s, IndexState{}},
        {"file:///a\0index-state:busy 0.250000 Processing…\0"s, IndexState{true, "busy 0.250000 Processing…"}},
        {"index-state:busy\0"s, IndexState{true, "busy"}},
        {"file:///a\0file:///b\0"s, std::nullopt},
        {"index-state:sleepy\0"s, std::nullopt},
        {"file:///index-state:busy\0"s, std::nullopt},
        {""s, std::nullopt},
    };
    for (const auto& [reply, want] : cases) EXPECT_EQ(reply_index_state(reply), want) << reply;
    // The state row names no file.
    EXPECT_EQ(reply_paths("file:///a\0index-state:busy 0.5 Crawling\0"s), (std::vector<std::string>{"/a"}));
}
