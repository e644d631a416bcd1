/*
 * Turns a search query into the index helper's SQL statement, and turns the helper's NUL-separated
 * reply back into paths and an index state. split_query_terms cuts the query at Unicode white
 * space with the help of next_scalar. index_statement then quotes each term into one condition and
 * joins them all with AND. reply_paths and reply_index_state each walk the same NUL-ended rows on
 * their own, so either can be run on a reply without the other.
 */
#include "core/search/index_statement.h"

#include <cstdint>

#include "platform/index_helper.h"

namespace brisklet::search {
namespace {

// One UTF-8 sequence at `at`: its scalar value and length; ill-formed bytes count as one byte.
std::pair<char32_t, std::size_t> next_scalar(std::string_view text, std::size_t at) {
    // Ill-formed input falls to U+FFFD with length 1, so a caller stepping by the returned length
    // always advances. Example: bytes C3 A9 give ((0x03 << 6) | 0x29) = U+00E9 with length 2,
    // while a lone 0x80 gives U+FFFD with length 1.
    const auto b0 = static_cast<unsigned char>(text[at]);
    auto cont = [&](std::size_t i) {
        return at + i < text.size() && (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    };
    auto bits = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[at + i]) & 0x3F); };
    if (b0 < 0x80) return {b0, 1};
    if (b0 >= 0xC2 && b0 < 0xE0 && cont(1)) return {((b0 & 0x1F) << 6) | bits(1), 2};
    if (b0 >= 0xE0 && b0 < 0xF0 && cont(1) && cont(2)) return {((b0 & 0x0F) << 12) | (bits(1) << 6) | bits(2), 3};
    if (b0 >= 0xF0 && b0 < 0xF5 && cont(1) && cont(2) && cont(3))
        return {((b0 & 0x07) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3), 4};
    return {0xFFFD, 1};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string double_quotes(std::string_view text) {
    std::string out;
    // Doubles each single quote so the text stays inside a quoted SQL string: O'Neil becomes
    // O''Neil.
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    return out;
}

// "%", "_" and "[" lose their LIKE meaning inside brackets.
std::string like_escaped(std::string_view term) {
    std::string out;
    for (char c : term) {
        // Bracketing runs before quote doubling, which leaves brackets alone: 50%_off becomes
        // 50[%][_]off.
        if (c == '%' || c == '_' || c == '[') {
            out += '[';
            out += c;
            out += ']';
        } else {
            out += c;
        }
    }
    return double_quotes(out);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<std::string> split_query_terms(std::string_view query) {
    std::vector<std::string> terms;
    std::string current;
    // Terms keep their original bytes, so ill-formed bytes read as U+FFFD still land in a term
    // rather than splitting it; a no-break space (C2 A0) does split.
    for (std::size_t at = 0; at < query.size();) {
        const auto [c, length] = next_scalar(query, at);
        if (is_white_space(c)) {
            if (!current.empty()) terms.push_back(std::move(current));
            current.clear();
        } else {
            current.append(query.substr(at, length));
        }
        at += length;
    }
    if (!current.empty()) terms.push_back(std::move(current));
    return terms;
}

std::optional<std::string> index_statement(std::string_view query, bool contents,
                                           const std::optional<std::string>& root) {
    const std::vector<std::string> terms = split_query_terms(query);
    if (terms.empty()) return std::nullopt;
    std::vector<std::string> conditions;
    for (const std::string& term : terms) {
        // Name search: a term matches anywhere in the file name, e.g. report gives System.FileName
        // LIKE '%report%'.
        if (!contents) {
            conditions.push_back("System.FileName LIKE '%" + like_escaped(term) + "%'");
            continue;
        }
        // Double quotes are dropped so the term cannot close the quoted phrase: re"port gives
        // CONTAINS(*, '"report*"'), a word-prefix match.
        std::string bare;
        for (char c : term)
            if (c != '"') bare += c;
        conditions.push_back("CONTAINS(*, '\"" + double_quotes(bare) + "*\"')");
    }
    if (root) conditions.push_back("SCOPE='file:" + double_quotes(*root) + "'");
    // Conditions are joined with AND, so every term must match; the query "a b" with a root yields
    // two term conditions plus the SCOPE.
    std::string statement = "SELECT TOP " + std::to_string(kNameLimit) + " System.ItemUrl FROM SYSTEMINDEX WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) statement += " AND ";
        statement += conditions[i];
    }
    return statement;
}

std::optional<std::string> item_url_to_path(std::string_view url) {
    constexpr std::string_view kLocal = "file://localhost/";
    constexpr std::string_view kPlain = "file:///";
    std::string_view encoded;
    if (url.starts_with(kLocal)) encoded = url.substr(kLocal.size() - 1);
    else if (url.starts_with(kPlain)) encoded = url.substr(kPlain.size() - 1);
    else return std::nullopt;
    std::string path;
    path.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%') {
            // An escape needs two more characters: a trailing %4 fails the whole URL, while %20
            // decodes to a space.
            if (i + 2 >= encoded.size()) return std::nullopt;
            const int hi = hex_value(encoded[i + 1]);
            const int lo = hex_value(encoded[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // A NUL, whether raw or decoded from %00, rejects the whole URL.
        if (c == '\0') return std::nullopt;
        path += c;
    }
    return path;
}

std::vector<std::string> reply_paths(std::string_view reply, std::size_t limit) {
    std::vector<std::string> paths;
    std::size_t at = 0;
    // The limit stops reading early. A last row without a trailing NUL still counts, and a URL
    // that fails to decode is dropped without using up the limit.
    while (at < reply.size() && paths.size() < limit) {
        std::size_t end = reply.find('\0', at);
        if (end == std::string_view::npos) end = reply.size();
        const std::string_view row = reply.substr(at, end - at);
        at = end + 1;
        if (row.empty()) continue;
        if (auto path = item_url_to_path(row)) paths.push_back(std::move(*path));
    }
    return paths;
}

std::optional<IndexState> reply_index_state(std::string_view reply) {
    std::size_t at = 0;
    while (at < reply.size()) {
        std::size_t end = reply.find('\0', at);
        if (end == std::string_view::npos) end = reply.size();
        const std::string_view row = reply.substr(at, end - at);
        at = end + 1;
        // Only the first state row decides: an unknown value after the prefix answers nothing
        // without looking further. A busy value keeps its whole text as progress, busy prefix
        // included.
        if (!row.starts_with(platform::kIndexStateRow)) continue;
        const std::string_view state = row.substr(platform::kIndexStateRow.size());
        if (state == "idle" || state == "none") return IndexState{};
        if (state.starts_with("busy")) return IndexState{true, std::string(state)};
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace brisklet::search
