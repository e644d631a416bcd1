#include "modules/args.h"

#include <array>
#include <limits>
#include <span>

#include "core/json_record.h"
#include "core/text.h"

namespace brisklet::modules {

namespace {

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

Message read_error(std::string detail) { return Message("error.json.read").with_value("detail", std::move(detail)); }

template <class T>
constexpr std::string_view unsigned_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else return "u64";
}

// A whole number within T's range; fractions, negatives and larger values fail.
template <class T>
Result<std::optional<T>> read_unsigned(const JsonRecordReader& reader, std::string_view name, bool required) {
    const Json* v = TRY(reader.member(name));
    if (!v || v->is_null()) {
        if (required) return read_error(v ? "invalid type: null, expected " + std::string(unsigned_name<T>())
                                          : "missing field " + quoted(name));
        return std::optional<T>();
    }
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n <= std::numeric_limits<T>::max()) return std::optional<T>(static_cast<T>(n));
        return read_error("invalid value: integer `" + v->dump() + "`, expected " + std::string(unsigned_name<T>()));
    }
    if (v->is_number_integer())
        return read_error("invalid value: integer `" + v->dump() + "`, expected " + std::string(unsigned_name<T>()));
    return read_error("invalid type: " + describe_json_value(*v) + ", expected " + std::string(unsigned_name<T>()));
}

template <class T>
Result<T> required_unsigned(const JsonRecordReader& reader, std::string_view name) {
    auto v = TRY(read_unsigned<T>(reader, name, true));
    return *v;
}

// Any JSON number, held as a 32-bit float (values beyond its range become infinities).
Result<float> required_f32(const JsonRecordReader& reader, std::string_view name) {
    const Json* v = TRY(reader.member(name));
    if (!v) return read_error("missing field " + quoted(name));
    if (!v->is_number()) return read_error("invalid type: " + describe_json_value(*v) + ", expected f32");
    return static_cast<float>(v->get<double>());
}

// The object to read the record from: the value itself, or an array's elements put under the
// field names in order (a shorter array leaves the last fields absent).
Result<Json> record_object(const Json& args, std::string_view record, std::span<const std::string_view> fields) {
    if (args.is_object()) return args;
    if (!args.is_array())
        return read_error("invalid type: " + describe_json_value(args) + ", expected struct " + std::string(record));
    if (args.size() > fields.size())
        return read_error("invalid length " + std::to_string(args.size()) + ", expected struct " + std::string(record) +
                          " with " + std::to_string(fields.size()) + " elements");
    Json object = Json::object();
    for (std::size_t i = 0; i < args.size(); ++i) object[std::string(fields[i])] = args[i];
    return object;
}

template <class Record>
struct RecordReader;

template <>
struct RecordReader<TargetArgs> {
    static constexpr std::string_view kName = "TargetArgs";
    static constexpr std::array<std::string_view, 1> kFields = {"target"};
    static Result<TargetArgs> read(const JsonRecordReader& r) { return TargetArgs{TRY(r.required_string("target"))}; }
};

template <>
struct RecordReader<NodeArgs> {
    static constexpr std::string_view kName = "NodeArgs";
    static constexpr std::array<std::string_view, 4> kFields = {"node", "depth", "offset", "limit"};
    static Result<NodeArgs> read(const JsonRecordReader& r) {
        NodeArgs out;
        out.node = TRY(required_unsigned<std::uint32_t>(r, "node"));
        out.depth = TRY(read_unsigned<std::uint8_t>(r, "depth", false));
        out.offset = TRY(read_unsigned<std::uint64_t>(r, "offset", false));
        out.limit = TRY(read_unsigned<std::uint64_t>(r, "limit", false));
        return out;
    }
};

template <>
struct RecordReader<TreemapArgs> {
    static constexpr std::string_view kName = "TreemapArgs";
    static constexpr std::array<std::string_view, 3> kFields = {"node", "width", "height"};
    static Result<TreemapArgs> read(const JsonRecordReader& r) {
        TreemapArgs out;
        out.node = TRY(required_unsigned<std::uint32_t>(r, "node"));
        out.width = TRY(required_f32(r, "width"));
        out.height = TRY(required_f32(r, "height"));
        return out;
    }
};

template <>
struct RecordReader<AskArgs> {
    static constexpr std::string_view kName = "AskArgs";
    static constexpr std::array<std::string_view, 2> kFields = {"target", "message"};
    static Result<AskArgs> read(const JsonRecordReader& r) {
        AskArgs out;
        out.target = TRY(r.required_string("target"));
        out.message = TRY(r.required_string("message"));
        return out;
    }
};

template <>
struct RecordReader<PathArgs> {
    static constexpr std::string_view kName = "PathArgs";
    static constexpr std::array<std::string_view, 1> kFields = {"path"};
    static Result<PathArgs> read(const JsonRecordReader& r) { return PathArgs{TRY(r.required_string("path"))}; }
};

template <>
struct RecordReader<SearchArgs> {
    static constexpr std::string_view kName = "SearchArgs";
    static constexpr std::array<std::string_view, 3> kFields = {"query", "contents", "scope"};
    static Result<SearchArgs> read(const JsonRecordReader& r) {
        SearchArgs out;
        out.query = TRY(r.required_string("query"));
        out.contents = TRY(r.bool_or("contents", false));
        out.scope = TRY(r.optional_string("scope"));
        return out;
    }
};

template <>
struct RecordReader<IndexArgs> {
    static constexpr std::string_view kName = "IndexArgs";
    static constexpr std::array<std::string_view, 1> kFields = {"index"};
    static Result<IndexArgs> read(const JsonRecordReader& r) {
        return IndexArgs{TRY(required_unsigned<std::uint64_t>(r, "index"))};
    }
};

template <>
struct RecordReader<KeyArgs> {
    static constexpr std::string_view kName = "KeyArgs";
    static constexpr std::array<std::string_view, 1> kFields = {"key"};
    static Result<KeyArgs> read(const JsonRecordReader& r) { return KeyArgs{TRY(r.required_string("key"))}; }
};

template <>
struct RecordReader<EndArgs> {
    static constexpr std::string_view kName = "EndArgs";
    static constexpr std::array<std::string_view, 3> kFields = {"pid", "started", "force"};
    static Result<EndArgs> read(const JsonRecordReader& r) {
        EndArgs out;
        out.pid = TRY(required_unsigned<std::uint32_t>(r, "pid"));
        out.started = TRY(required_unsigned<std::uint64_t>(r, "started"));
        out.force = TRY(r.optional_bool("force")).value_or(false);
        return out;
    }
};

template <>
struct RecordReader<AwakeMode> {
    static constexpr std::string_view kName = "Mode";
    static constexpr std::array<std::string_view, 2> kFields = {"mode", "minutes"};
    static Result<AwakeMode> read(const JsonRecordReader& r) {
        static const std::vector<std::string_view> kKinds = {"minutes", "forever", "downloads", "idle"};
        auto name = TRY(r.required_enum("mode", kKinds));
        AwakeMode out;
        if (name == "minutes") {
            out.kind = AwakeMode::Kind::minutes;
            out.minutes = TRY(required_unsigned<std::uint32_t>(r, "minutes"));
        } else if (name == "forever") {
            out.kind = AwakeMode::Kind::forever;
        } else if (name == "downloads") {
            out.kind = AwakeMode::Kind::downloads;
        } else {
            out.kind = AwakeMode::Kind::idle;
        }
        return out;
    }
};

template <class Record>
Result<Record> read_record(const Json& args) {
    using Reader = RecordReader<Record>;
    Json object = TRY(record_object(args, Reader::kName, Reader::kFields));
    return Reader::read(JsonRecordReader(object));
}

}  // namespace

template <class Record>
Result<Record> read_args(std::string_view method, const Json& args) {
    auto record = read_record<Record>(args);
    if (!record.ok()) return bad_args(method, record.error());
    return record;
}

template Result<TargetArgs> read_args<TargetArgs>(std::string_view, const Json&);
template Result<NodeArgs> read_args<NodeArgs>(std::string_view, const Json&);
template Result<TreemapArgs> read_args<TreemapArgs>(std::string_view, const Json&);
template Result<AskArgs> read_args<AskArgs>(std::string_view, const Json&);
template Result<PathArgs> read_args<PathArgs>(std::string_view, const Json&);
template Result<SearchArgs> read_args<SearchArgs>(std::string_view, const Json&);
template Result<IndexArgs> read_args<IndexArgs>(std::string_view, const Json&);
template Result<KeyArgs> read_args<KeyArgs>(std::string_view, const Json&);
template Result<EndArgs> read_args<EndArgs>(std::string_view, const Json&);
template Result<AwakeMode> read_args<AwakeMode>(std::string_view, const Json&);

Result<Json> json_string_from_os(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!is_valid_utf8(text))
        return Message("error.unknown").with("detail", "path contains invalid UTF-8 characters");
    return Json(text);
}

}  // namespace brisklet::modules
