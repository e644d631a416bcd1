/*
 * Reads and writes the scan timing log, a JSON array of timing records in which each record is an
 * object or a positional array of ten values, and each step likewise. parse_json_text supplies a
 * source map that records duplicate keys by JSON pointer. fields_of gathers a record's values by
 * key position, and read_record then checks each value's type, so any bad element fails the whole
 * parse. Writing builds ordered objects so keys follow field order, and write_timing_record puts
 * the new record in front, trims to kMaxTimingRecords and writes the file atomically.
 */
#include "core/disk/scan_timings.h"

#include <array>
#include <span>

#include "core/json_record.h"
#include "platform/file_io.h"

namespace brisklet::disk {
namespace {

// This order is the contract for positional arrays and for the f[] indices in read_record: index 9
// must stay "steps".
constexpr std::array<std::string_view, 10> kRecordKeys = {"at",   "version", "build", "os",       "target",
                                                          "dirs", "files",   "nodes", "total_ms", "steps"};

// Reads the values of an object (every key present, none twice, unknown ones skipped) or an
// array in field order into `out`, by key position.
bool fields_of(const Json& value, const JsonSourceMap& source, const std::string& pointer,
               std::span<const std::string_view> keys, std::vector<const Json*>& out) {
    // Resetting every slot to nullptr means no pointer left from an earlier record survives into
    // this one.
    out.assign(keys.size(), nullptr);
    if (value.is_array()) {
        // In the array form the length must match exactly, so a record array with 9 or 11 values
        // is rejected.
        if (value.size() != keys.size()) return false;
        for (std::size_t i = 0; i < keys.size(); ++i) out[i] = &value[i];
        return true;
    }
    if (!value.is_object()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Duplicates are looked up by the member's JSON pointer, for example "/2/at" for the third
        // record's "at", with the key escaped by json_pointer_token.
        const std::string member = pointer + "/" + json_pointer_token(keys[i]);
        if (source.duplicates.count(member)) return false;
        const auto it = value.find(std::string(keys[i]));
        if (it == value.end()) return false;
        out[i] = &*it;
    }
    return true;
}

bool read_u64(const Json* v, std::uint64_t& out) {
    // Negative numbers and floats are not unsigned, so "ms": -1 or 1.5 fails the whole record.
    if (!v->is_number_unsigned()) return false;
    out = v->get<std::uint64_t>();
    return true;
}

bool read_text(const Json* v, std::string& out) {
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

bool read_step(const Json& value, const JsonSourceMap& source, const std::string& pointer, TimingStep& step) {
    static constexpr std::array<std::string_view, 2> keys = {"step", "ms"};
    std::vector<const Json*> f;
    return fields_of(value, source, pointer, keys, f) && read_text(f[0], step.step) && read_u64(f[1], step.ms);
}

bool read_record(const Json& value, const JsonSourceMap& source, const std::string& pointer, TimingRecord& r) {
    std::vector<const Json*> f;
    if (!fields_of(value, source, pointer, kRecordKeys, f)) return false;
    if (!read_u64(f[0], r.at) || !read_text(f[1], r.version) || !read_text(f[2], r.build) || !read_text(f[3], r.os) ||
        !read_text(f[4], r.target) || !read_u64(f[5], r.dirs) || !read_u64(f[6], r.files) ||
        !read_u64(f[7], r.nodes) || !read_u64(f[8], r.total_ms) || !f[9]->is_array())
        return false;
    // The steps pointer follows the form the record used, "/0/9" for an array record or "/0/steps"
    // for an object, so duplicate keys inside steps are looked up under the right path.
    const std::string steps_pointer = pointer + (value.is_array() ? "/9" : "/steps");
    for (std::size_t i = 0; i < f[9]->size(); ++i) {
        TimingStep step;
        if (!read_step((*f[9])[i], source, steps_pointer + "/" + std::to_string(i), step)) return false;
        r.steps.push_back(std::move(step));
    }
    return true;
}

nlohmann::ordered_json ordered_record(const TimingRecord& r) {
    nlohmann::ordered_json steps = nlohmann::ordered_json::array();
    for (const TimingStep& s : r.steps) {
        nlohmann::ordered_json step;
        step["step"] = s.step;
        step["ms"] = s.ms;
        steps.push_back(std::move(step));
    }
    nlohmann::ordered_json o;
    o["at"] = r.at;
    o["version"] = r.version;
    o["build"] = r.build;
    o["os"] = r.os;
    o["target"] = r.target;
    o["dirs"] = r.dirs;
    o["files"] = r.files;
    o["nodes"] = r.nodes;
    o["total_ms"] = r.total_ms;
    o["steps"] = std::move(steps);
    return o;
}

}  // namespace

std::optional<std::vector<TimingRecord>> parse_timing_records(std::string_view text) {
    const Result<ParsedJson> parsed = parse_json_text(text);
    if (!parsed.ok() || !parsed->value.is_array()) return std::nullopt;
    std::vector<TimingRecord> out;
    for (std::size_t i = 0; i < parsed->value.size(); ++i) {
        TimingRecord r;
        // A single bad record discards the whole file and gives nullopt, never a partial list.
        if (!read_record(parsed->value[i], parsed->source, "/" + std::to_string(i), r)) return std::nullopt;
        out.push_back(std::move(r));
    }
    return out;
}

std::string timing_records_text(const std::vector<TimingRecord>& records) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TimingRecord& r : records) list.push_back(ordered_record(r));
    // Texts that are not UTF-8 (a target id cannot be, but be safe) become U+FFFD, never an exception.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void write_timing_record(const std::filesystem::path& file, TimingRecord record) {
    std::vector<TimingRecord> records;
    if (const auto text = platform::read_file(file))
        records = parse_timing_records(*text).value_or(std::vector<TimingRecord>{});
    // The newest record goes first. With 20 records already stored, the new one takes index 0 and
    // the oldest, now at index 20, is cut off below.
    records.insert(records.begin(), std::move(record));
    if (records.size() > kMaxTimingRecords) records.resize(kMaxTimingRecords);
    (void)platform::create_folders(file.parent_path());
    (void)platform::write_file_atomically(file, timing_records_text(records));
}

}  // namespace brisklet::disk
