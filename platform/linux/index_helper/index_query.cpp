#include "platform/linux/index_helper/index_query.h"

#include <charconv>

namespace brisklet::platform::index_helper {
namespace {

constexpr std::uint32_t kMaxLimit = 10000;

// A reader over the statement text.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;

    bool take(std::string_view word) {
        if (text.substr(at).starts_with(word)) {
            at += word.size();
            return true;
        }
        return false;
    }
    bool done() const { return at == text.size(); }

    // A '...' literal with '' for a quote.
    std::optional<std::string> literal() {
        if (!take("'")) return std::nullopt;
        std::string out;
        while (at < text.size()) {
            const char c = text[at++];
            if (c != '\'') {
                out += c;
                continue;
            }
            if (at < text.size() && text[at] == '\'') {
                out += '\'';
                ++at;
                continue;
            }
            return out;
        }
        return std::nullopt;
    }
};

// "%term%" with "[%]", "[_]" and "[[]" for the literal characters; a "]" outside brackets is
// a letter like any other.
std::optional<std::string> like_term(std::string_view pattern) {
    if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%') return std::nullopt;
    pattern = pattern.substr(1, pattern.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' || c == '_') return std::nullopt;
        if (c != '[') {
            out += c;
            continue;
        }
        if (i + 2 >= pattern.size() || pattern[i + 2] != ']') return std::nullopt;
        const char inner = pattern[i + 1];
        if (inner != '%' && inner != '_' && inner != '[') return std::nullopt;
        out += inner;
        i += 2;
    }
    return out;
}

// "\"term*\"" with no other quote.
std::optional<std::string> contains_term(std::string_view text) {
    if (text.size() < 4 || !text.starts_with('"') || !text.ends_with("*\"")) return std::nullopt;
    text = text.substr(1, text.size() - 3);
    if (text.find('"') != std::string_view::npos) return std::nullopt;
    return std::string(text);
}

}  // namespace

std::optional<IndexQuery> parse_index_statement(std::string_view statement) {
    Cursor c{statement};
    if (!c.take("SELECT TOP ")) return std::nullopt;
    IndexQuery query;
    const char* first = statement.data() + c.at;
    const char* last = statement.data() + statement.size();
    const auto [end, ec] = std::from_chars(first, last, query.limit);
    if (ec != std::errc() || end == first || query.limit == 0 || query.limit > kMaxLimit) return std::nullopt;
    c.at += static_cast<std::size_t>(end - first);
    if (!c.take(" System.ItemUrl FROM SYSTEMINDEX WHERE ")) return std::nullopt;
    for (;;) {
        if (c.take("System.FileName LIKE ")) {
            const auto pattern = c.literal();
            if (!pattern) return std::nullopt;
            auto term = like_term(*pattern);
            if (!term) return std::nullopt;
            query.names.push_back(std::move(*term));
        } else if (c.take("CONTAINS(*, ")) {
            const auto text = c.literal();
            if (!text || !c.take(")")) return std::nullopt;
            auto term = contains_term(*text);
            if (!term) return std::nullopt;
            query.words.push_back(std::move(*term));
        } else if (c.take("SCOPE=")) {
            const auto text = c.literal();
            if (!text || query.scope || !text->starts_with("file:/")) return std::nullopt;
            query.scope = text->substr(5);
        } else {
            return std::nullopt;
        }
        if (c.done()) break;
        if (!c.take(" AND ")) return std::nullopt;
    }
    if (query.names.empty() && query.words.empty()) return std::nullopt;
    return query;
}

std::string sparql_for(const IndexQuery& query) {
    // The indexer keeps every file's name and URL in its FileSystem graph; asking that graph
    // alone spares the query a union over all of them. A file's name and URL are single, so
    // only the word matches, which may name a file twice, need DISTINCT.
    std::string text = query.words.empty() ? "SELECT ?url WHERE { " : "SELECT DISTINCT ?url WHERE { ";
    text += "GRAPH tracker:FileSystem { ?f a nfo:FileDataObject ; nie:url ?url ; nfo:fileName ?name . ";
    if (!query.names.empty()) {
        // Lower-casing every name is most of the cost of a query that finds little; a plain
        // match of the prefilter's few spellings first spares it for most names.
        std::vector<std::string> tests;
        const std::size_t spellings = name_prefilter(query.names).size();
        std::string any;
        for (std::size_t i = 0; i < spellings; ++i)
            any += (i ? " || " : "") + std::string("CONTAINS(?name, ~p") + std::to_string(i) + ")";
        if (!any.empty()) tests.push_back("(" + any + ")");
        for (std::size_t i = 0; i < query.names.size(); ++i)
            tests.push_back("CONTAINS(LCASE(?name), LCASE(~n" + std::to_string(i) + "))");
        text += "FILTER (";
        for (std::size_t i = 0; i < tests.size(); ++i) text += (i ? " && " : "") + tests[i];
        text += ") ";
    }
    if (query.scope) text += "FILTER (?url = ~root || STRSTARTS(?url, ~below)) ";
    text += "} ";
    for (std::size_t i = 0; i < query.words.size(); ++i) {
        const std::string w = "~w" + std::to_string(i);
        text += "{ ?f fts:match " + w + " } UNION { ?ie" + std::to_string(i) + " nie:isStoredAs ?f . ?ie" +
                std::to_string(i) + " fts:match " + w + " } ";
    }
    text += "} LIMIT " + std::to_string(query.limit);
    return text;
}

std::vector<std::string> name_prefilter(const std::vector<std::string>& names) {
    // How common a character is in file names, higher is more common; 0 for one left out: i and
    // k, which other letters lower-case to (U+0130, U+212A), j, which some locales lower-case
    // with a dot added, anything that is not ASCII, and GLOB's pattern characters.
    const auto commonness = [](char c) {
        static constexpr std::string_view kLetters = "zqxvbpygfwmucldhrsnoate";
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (const std::size_t at = kLetters.find(c); at != std::string_view::npos) return 10 + static_cast<int>(at);
        if (c >= '0' && c <= '9') return 30;
        if (c == '-' || c == '_' || c == ' ') return 40;
        if (c == '.') return 50;
        return 0;
    };
    // The rarest two neighbouring characters of any term, else the rarest single one.
    std::string best;
    int best_score = 0;
    for (const std::string& term : names) {
        for (std::size_t i = 0; i + 1 < term.size(); ++i) {
            const int a = commonness(term[i]), b = commonness(term[i + 1]);
            if (a == 0 || b == 0) continue;
            if (best.size() < 2 || a + b < best_score) {
                best = term.substr(i, 2);
                best_score = a + b;
            }
        }
        if (best.size() == 2) continue;
        for (const char c : term)
            if (commonness(c) != 0 && (best.empty() || commonness(c) < best_score)) {
                best = std::string(1, c);
                best_score = commonness(c);
            }
    }
    // Every spelling of those characters in upper and lower case.
    std::vector<std::string> spellings{""};
    for (const char c : best) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 'a' + 'A') : lower;
        std::vector<std::string> next;
        for (const std::string& s : spellings) {
            next.push_back(s + lower);
            if (upper != lower) next.push_back(s + upper);
        }
        spellings = std::move(next);
    }
    if (best.empty()) spellings.clear();
    return spellings;
}

std::string glob_literal(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

std::string fts_prefix(std::string_view word) {
    std::string out = "\"";
    for (char c : word) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"*";
}

}  // namespace brisklet::platform::index_helper
