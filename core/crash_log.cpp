/*
 * Keeps a short JSON Lines log of crashes in the data folder and shapes what is recorded: source
 * paths are trimmed and thread names are cut to a restricted label. append_record reads the log
 * through read_records, appends, keeps the kKeptRecords newest and rewrites the file. The timed
 * mutex makes threads of this process take turns at that rewrite. parse_record_line reads back,
 * line by line, what CrashRecord::to_json writes.
 */
#include "core/crash_log.h"

#include <chrono>
#include <mutex>

#include "core/json_record.h"
#include "core/text.h"
#include "platform/file_io.h"

namespace brisklet::crash {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kLabelMaxChars = 32;

// Long enough for any honest rewrite of a ten-line file; a thread stuck in the hook beyond that
// must not keep a second crashing thread from ending the process.
constexpr std::chrono::seconds kTurnWait{3};

// Serialises append_record within this process only.
std::timed_mutex g_log_turn;

// Splits on both '/' and '\\' and drops empty parts, so "a//b/" gives {"a","b"}. The views point
// into `path`.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        if (i > start) parts.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

// Always joins with '/', so a relative "core\\a.cpp" comes out as "core/a.cpp".
std::string join_parts(const std::vector<std::string_view>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += '/';
        out += parts[i];
    }
    return out;
}

// Treated as outside: a leading separator, a drive letter such as "C:", or any ".." part.
bool is_outside_source_tree(std::string_view path, const std::vector<std::string_view>& parts) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    if (path.size() >= 2 && path[1] == ':') return true;
    for (auto part : parts)
        if (part == "..") return true;
    return false;
}

fs::path log_path(const fs::path& data_dir) { return data_dir / kLogFileName; }

}  // namespace

nlohmann::ordered_json CrashRecord::to_json() const {
    return {{"time", time}, {"version", version}, {"channel", channel}, {"os", os}, {"thread", thread}, {"at", at}};
}

std::string cut_location_path(std::string_view path) {
    auto parts = split_path(path);
    if (!is_outside_source_tree(path, parts)) return join_parts(parts, 0);
    // A path of separators only, such as "/", has no parts and yields an empty string.
    if (parts.empty()) return {};
    // Scans from the end so that the last "src" wins. "/home/x/proj/src/core/a.cpp" gives
    // "proj/src/core/a.cpp", but "/src/a.cpp" has "src" first and gives "a.cpp".
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] != "src") continue;
        if (i == 0) break;
        return join_parts(parts, i - 1);
    }
    return std::string(parts.back());
}

std::string location_text(const PanicInfo& info) {
    return cut_location_path(info.file) + ':' + std::to_string(info.line) + ':' + std::to_string(info.column);
}

std::string thread_label(std::optional<std::string_view> name, bool is_main_thread) {
    if (!name) return is_main_thread ? "main" : "unnamed";
    std::string label;
    // Keeps the leading run of a-z, '-' and '_', at most 32 chars, stopping at the first other
    // character. "scan-worker-3" becomes "scan-worker-" and, after the trim below, "scan-worker".
    // "Main" yields nothing and so "other".
    for (char c : *name) {
        if (label.size() == kLabelMaxChars) break;
        bool allowed = (c >= 'a' && c <= 'z') || c == '-' || c == '_';
        if (!allowed) break;
        label += c;
    }
    while (!label.empty() && (label.back() == '-' || label.back() == '_')) label.pop_back();
    return label.empty() ? "other" : label;
}

std::optional<CrashRecord> parse_record_line(std::string_view line) {
    auto parsed = parse_json_text(line);
    if (!parsed) return std::nullopt;
    JsonRecordReader reader(parsed->value, &parsed->source, "");
    if (!reader.expect_object("a crash record")) return std::nullopt;
    auto time = reader.required_u64("time");
    auto version = reader.required_string("version");
    auto channel = reader.required_string("channel");
    auto os = reader.required_string("os");
    auto thread = reader.required_string("thread");
    auto at = reader.required_string("at");
    // Every field is required; a line lacking any of them is rejected.
    if (!time || !version || !channel || !os || !thread || !at) return std::nullopt;
    return CrashRecord{*time, version.take_value(), channel.take_value(), os.take_value(), thread.take_value(),
                       at.take_value()};
}

std::vector<CrashRecord> read_records(const fs::path& data_dir) {
    auto text = platform::read_file(log_path(data_dir));
    // An unreadable log, or one not valid UTF-8, counts as empty, so the next append rewrites it
    // with only the new record.
    if (!text || !is_valid_utf8(*text)) return {};

    std::vector<CrashRecord> records;
    std::string_view rest = *text;
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        // A last line without a newline is still parsed.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Lines that do not parse are skipped silently.
        if (auto record = parse_record_line(line)) records.push_back(std::move(*record));
    }
    if (records.size() > kKeptRecords) records.erase(records.begin(), records.end() - kKeptRecords);
    return records;
}

Status clear_records(const fs::path& data_dir) {
    std::error_code ec;
    fs::remove(log_path(data_dir), ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Message("error.crash.clear").with_value("detail", ec.message());
    return {};
}

void append_record(const fs::path& data_dir, const CrashRecord& record) {
    // Waits at most kTurnWait for the turn; if another thread still holds it, the record is
    // dropped.
    std::unique_lock turn(g_log_turn, kTurnWait);
    if (!turn.owns_lock()) return;

    // Read, append and rewrite happen under the lock, so concurrent appends cannot lose each
    // other's records.
    auto records = read_records(data_dir);
    records.push_back(record);
    if (records.size() > kKeptRecords) records.erase(records.begin(), records.end() - kKeptRecords);

    std::string text;
    for (const auto& r : records) {
        // Replacing stray bytes keeps serialising from failing on a path the compiler handed us.
        text += r.to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        text += '\n';
    }

    // Through a temporary file and a rename: a failure part-way leaves the old log whole.
    if (!platform::create_folders(data_dir).ok()) return;
    (void)platform::write_file_atomically(log_path(data_dir), text);
}

}  // namespace brisklet::crash
