#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The statement a name search sends to the index helper, and the rows it answers.
namespace brisklet::search {

// Rows asked for: one more than shown, so that "more" can be told without a second query.
inline constexpr std::size_t kNameLimit = 301;
inline constexpr std::size_t kShownLimit = 300;

// The query split at Unicode white space (runs count as one break, ends ignored).
std::vector<std::string> split_query_terms(std::string_view query);

// "SELECT TOP 301 System.ItemUrl FROM SYSTEMINDEX WHERE <conditions>" with one condition per
// term (a LIKE on the file name, or with `contents` a CONTAINS word prefix) and a SCOPE for the
// root; nothing when the query has no terms.
std::optional<std::string> index_statement(std::string_view query, bool contents,
                                           const std::optional<std::string>& root);

// The path of an index URL: "file://" or "file://localhost" followed by a percent-encoded
// absolute path. Nothing for any other text, a broken escape, or a path holding a NUL.
std::optional<std::string> item_url_to_path(std::string_view url);

// What the desktop index said of itself with a reply.
struct IndexState {
    // Starting, or still indexing: files that are there may not be found yet.
    bool busy = false;
    // How far it is, as the index says it.
    std::string progress;

    bool operator==(const IndexState&) const = default;
};

// The state row of a reply; nothing when it has none (an older helper) or one of another shape.
std::optional<IndexState> reply_index_state(std::string_view reply);

// The helper's reply without its end byte: NUL-ended rows. Empty rows and rows that give no
// path are skipped; at most `limit` paths, in reply order.
std::vector<std::string> reply_paths(std::string_view reply, std::size_t limit = kNameLimit);

}  // namespace brisklet::search
