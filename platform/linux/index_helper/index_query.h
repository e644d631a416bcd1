#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the index helper accepts: the one statement shape a name search sends, read back into
// its parts, and the SPARQL text it runs with those parts as bound parameters.
namespace brisklet::platform::index_helper {

struct IndexQuery {
    std::uint32_t limit = 0;
    std::vector<std::string> names;  // case-insensitive substrings of the file name
    std::vector<std::string> words;  // word prefixes of the indexed text
    std::optional<std::string> scope;  // the root folder (a path)

    bool operator==(const IndexQuery&) const = default;
};

// "SELECT TOP n System.ItemUrl FROM SYSTEMINDEX WHERE c AND c ..." where each c is
// "System.FileName LIKE '%...%'" (bracket escapes undone, no bare wildcard), "CONTAINS(*, '\"...*\"')"
// or one "SCOPE='file:/...'"; quotes doubled inside literals. Anything else gives nothing.
std::optional<IndexQuery> parse_index_statement(std::string_view statement);

// Parameter names of the SPARQL text: "n0".. for names, "p0".. for the spellings of their
// prefilter, "w0".. for words, "root" and "below" (the root's URI and that URI with a "/"
// added) for the scope.
std::string sparql_for(const IndexQuery& query);

// A cheap test every name that holds all `names` (ignoring case) passes: it holds one of these
// spellings, in upper and lower case, of the rarest two neighbouring characters of a name
// term (else of its rarest character). Nothing when no character suits.
std::vector<std::string> name_prefilter(const std::vector<std::string>& names);

// `text` as a GLOB pattern that matches it literally: "*", "?" and "[" each in brackets. The
// index's CONTAINS is a GLOB in some versions, so a name term goes through this there.
std::string glob_literal(std::string_view text);

// The word as a full-text prefix query: the word in double quotes (each quote doubled), then "*".
std::string fts_prefix(std::string_view word);

}  // namespace brisklet::platform::index_helper
