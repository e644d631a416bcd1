// brisklet-index-helper: reads one base64 statement per line from its input and answers each
// with the index's file:// URLs, each followed by a NUL byte, then the end byte 0x01. A statement
// of another shape, a failed query or no index gives the end byte alone.
#include <gio/gio.h>
#include <libtracker-sparql/tracker-sparql.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/linux/index_helper/index_query.h"

namespace {

namespace index_helper = brisklet::platform::index_helper;
using index_helper::IndexQuery;

constexpr const char* kIndexService = "org.freedesktop.Tracker3.Miner.Files";

std::string decode_line(const std::string& line) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(line.c_str(), &length);
    std::string out(reinterpret_cast<const char*>(bytes), length);
    g_free(bytes);
    return out;
}

// The connection, made on first use and again after a failed attempt.
TrackerSparqlConnection* index_connection() {
    static TrackerSparqlConnection* connection = nullptr;
    if (connection == nullptr) connection = tracker_sparql_connection_bus_new(kIndexService, nullptr, nullptr, nullptr);
    return connection;
}

// Whether the index's CONTAINS reads its second argument as a GLOB pattern (Tracker 3.4 does),
// asked once per connection: a name term then has its pattern characters made literal.
bool contains_is_glob(TrackerSparqlConnection* connection) {
    static int answer = -1;
    if (answer >= 0) return answer == 1;
    TrackerSparqlCursor* cursor =
        tracker_sparql_connection_query(connection, "ASK { FILTER (CONTAINS(\"a\", \"[a]\")) }", nullptr, nullptr);
    if (cursor == nullptr) return false;
    if (tracker_sparql_cursor_next(cursor, nullptr, nullptr)) answer = tracker_sparql_cursor_get_boolean(cursor, 0) ? 1 : 0;
    g_object_unref(cursor);
    return answer == 1;
}

std::string uri_of(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    gchar* uri = g_file_get_uri(file);
    std::string out = uri ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return out;
}

// Writes the rows of one query; nothing when it cannot run.
void answer(const IndexQuery& query) {
    TrackerSparqlConnection* connection = index_connection();
    if (connection == nullptr) return;
    const std::string sparql = index_helper::sparql_for(query);
    TrackerSparqlStatement* statement = tracker_sparql_connection_query_statement(connection, sparql.c_str(), nullptr, nullptr);
    if (statement == nullptr) return;
    const bool glob = contains_is_glob(connection);
    for (std::size_t i = 0; i < query.names.size(); ++i) {
        const std::string name = glob ? index_helper::glob_literal(query.names[i]) : query.names[i];
        tracker_sparql_statement_bind_string(statement, ("n" + std::to_string(i)).c_str(), name.c_str());
    }
    // Letters, digits and separators only: the same text as a GLOB pattern or not.
    const std::vector<std::string> spellings = index_helper::name_prefilter(query.names);
    for (std::size_t i = 0; i < spellings.size(); ++i)
        tracker_sparql_statement_bind_string(statement, ("p" + std::to_string(i)).c_str(), spellings[i].c_str());
    for (std::size_t i = 0; i < query.words.size(); ++i) {
        const std::string prefix = index_helper::fts_prefix(query.words[i]);
        tracker_sparql_statement_bind_string(statement, ("w" + std::to_string(i)).c_str(), prefix.c_str());
    }
    if (query.scope) {
        const std::string root = uri_of(*query.scope);
        const std::string below = root.ends_with('/') ? root : root + "/";
        tracker_sparql_statement_bind_string(statement, "root", root.c_str());
        tracker_sparql_statement_bind_string(statement, "below", below.c_str());
    }
    TrackerSparqlCursor* cursor = tracker_sparql_statement_execute(statement, nullptr, nullptr);
    if (cursor != nullptr) {
        while (tracker_sparql_cursor_next(cursor, nullptr, nullptr)) {
            const gchar* url = tracker_sparql_cursor_get_string(cursor, 0, nullptr);
            if (url == nullptr) continue;
            std::fwrite(url, 1, std::char_traits<char>::length(url), stdout);
            std::fputc('\0', stdout);
        }
        g_object_unref(cursor);
    }
    g_object_unref(statement);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (const auto query = index_helper::parse_index_statement(decode_line(line))) answer(*query);
        std::fputc('\x01', stdout);
        if (std::fflush(stdout) != 0) return 1;
    }
    return 0;
}
