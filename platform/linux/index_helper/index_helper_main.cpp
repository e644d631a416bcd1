// brisklet-index-helper: reads one base64 statement per line from its input and answers each
// with the index's file:// URLs, each followed by a NUL byte, then the index's state row and the
// end byte 0x01. A statement of another shape, a failed query or no index gives no URLs.
#include <gio/gio.h>
#include <libtracker-sparql/tracker-sparql.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/index_helper.h"
#include "platform/linux/index_helper/index_query.h"

namespace {

namespace index_helper = brisklet::platform::index_helper;
using index_helper::IndexQuery;

constexpr const char* kIndexService = "org.freedesktop.Tracker3.Miner.Files";
constexpr const char* kIndexerPath = "/org/freedesktop/Tracker3/Miner/Files";
constexpr const char* kIndexerInterface = "org.freedesktop.Tracker3.Miner";
// Each question to the indexer; the search that waits for the reply allows five seconds.
constexpr int kIndexerWaitMs = 1500;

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

// One value of the indexer's, or nothing when it does not answer; `absent` is set when there is
// no indexer at all, rather than one that is slow or still starting. A starting indexer owns its
// name before its objects are there: a missing object or method is a start, not an absence (the
// query just before may have missed every file).
GVariant* ask_indexer(GDBusConnection* bus, const char* method, const char* type, bool& absent) {
    GError* error = nullptr;
    GVariant* value = g_dbus_connection_call_sync(bus, kIndexService, kIndexerPath, kIndexerInterface, method, nullptr,
                                                  G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, kIndexerWaitMs, nullptr,
                                                  &error);
    if (error != nullptr) {
        absent = absent || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                 g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        g_error_free(error);
    }
    return value;
}

// The state row: whether the indexer is still starting or indexing, asked after the query so
// that a search told "idle" had every file the index holds by then.
void answer_state() {
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    std::string row(brisklet::platform::kIndexStateRow);
    bool absent = bus == nullptr;
    GVariant* status = bus ? ask_indexer(bus, "GetStatus", "(s)", absent) : nullptr;
    GVariant* progress = bus && status ? ask_indexer(bus, "GetProgress", "(d)", absent) : nullptr;
    if (absent) {
        row += "none";
    } else if (status == nullptr || progress == nullptr) {
        // Busy starting, most likely: it is asked again with the next search.
        row += "busy, not answering yet";
    } else {
        const gchar* text = nullptr;
        double done = 0;
        g_variant_get(status, "(&s)", &text);
        g_variant_get(progress, "(d)", &done);
        // Starting, crawling, paused or indexing: the index may not hold every file yet.
        if (done >= 1.0) row += "idle";
        else row += "busy " + std::to_string(done) + " " + text;
    }
    if (status) g_variant_unref(status);
    if (progress) g_variant_unref(progress);
    std::fwrite(row.data(), 1, row.size(), stdout);
    std::fputc('\0', stdout);
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (const auto query = index_helper::parse_index_statement(decode_line(line))) answer(*query);
        answer_state();
        std::fputc('\x01', stdout);
        if (std::fflush(stdout) != 0) return 1;
    }
    return 0;
}
