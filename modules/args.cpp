/*
 * Turns a method call's JSON arguments into typed records and reports any failure under
 * "error.module.bad_args". Each record type has a RecordReader specialization of one of two kinds.
 * Most list field names and read through JsonRecordReader, after record_object has turned an array
 * into an object by position. The rest define read_value and inspect the raw value themselves,
 * failing with a fixed text or falling back to defaults. read_record picks the kind at compile
 * time, read_args wraps the failure with the method name, and json_string_from_os turns a path
 * into a JSON string when it is valid UTF-8.
 */
#include "modules/args.h"

#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "core/json_record.h"
#include "core/text.h"

namespace brisklet::modules {

namespace {

// Wraps a field name in backticks, as in "missing field `node`".
std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// Every reader failure in this file is "error.json.read" with the text as detail; read_args then
// wraps it for the method.
Message read_error(std::string detail) { return Message("error.json.read").with_value("detail", std::move(detail)); }

// The type name shown in error texts; any T other than u8 and u32 is called u64, which matches the
// three types read here.
template <class T>
constexpr std::string_view unsigned_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else return "u64";
}

// A whole number within T's range; fractions, negatives and larger values fail.
template <class T>
Result<std::optional<T>> read_unsigned(const JsonRecordReader& reader, std::string_view name, bool required) {
    // A failing member lookup is passed up unchanged; a null pointer means the field is absent.
    const Json* v = TRY(reader.member(name));
    // Absent and null fail with different texts when the field is required, and both give an empty
    // optional when it is not.
    if (!v || v->is_null()) {
        if (required) return read_error(v ? "invalid type: null, expected " + std::string(unsigned_name<T>())
                                          : "missing field " + quoted(name));
        return std::optional<T>();
    }
    // An integer is read by its value, whether stored signed (as native code builds it) or unsigned.
    if (v->is_number_integer()) {
        // The unsigned test comes first so that a large unsigned value is never read as a negative
        // int64. For u8, 300 fails with "invalid value: integer `300`, expected u8" and -1 fails
        // as negative. A float such as 1.0 is not an integer and falls to the type error below.
        const bool negative = !v->is_number_unsigned() && v->get<std::int64_t>() < 0;
        const bool fits = !negative && v->get<std::uint64_t>() <= std::numeric_limits<T>::max();
        if (fits) return std::optional<T>(static_cast<T>(v->get<std::uint64_t>()));
        return read_error("invalid value: integer `" + v->dump() + "`, expected " + std::string(unsigned_name<T>()));
    }
    return read_error("invalid type: " + describe_json_value(*v) + ", expected " + std::string(unsigned_name<T>()));
}

template <class T>
Result<T> required_unsigned(const JsonRecordReader& reader, std::string_view name) {
    // Called only with required set, so a successful result always holds a value.
    auto v = TRY(read_unsigned<T>(reader, name, true));
    return *v;
}

// Any JSON number, held as a 32-bit float (values beyond its range become infinities).
Result<float> required_f32(const JsonRecordReader& reader, std::string_view name) {
    // A null member counts as present and then fails the number check.
    const Json* v = TRY(reader.member(name));
    if (!v) return read_error("missing field " + quoted(name));
    if (!v->is_number()) return read_error("invalid type: " + describe_json_value(*v) + ", expected f32");
    // The double is narrowed to the nearest float, so 0.1 does not keep its exact double value.
    return static_cast<float>(v->get<double>());
}

// The object to read the record from: the value itself, or an array's elements put under the
// field names in order (a shorter array leaves the last fields absent).
Result<Json> record_object(const Json& args, std::string_view record, std::span<const std::string_view> fields) {
    // An object is returned whole; members without a matching field are never looked at.
    if (args.is_object()) return args;
    if (!args.is_array())
        return read_error("invalid type: " + describe_json_value(args) + ", expected struct " + std::string(record));
    // NodeArgs has four fields, so [1,2,3,4,5] fails with "invalid length 5, expected struct
    // NodeArgs with 4 elements", while [7] sets only node.
    if (args.size() > fields.size())
        return read_error("invalid length " + std::to_string(args.size()) + ", expected struct " + std::string(record) +
                          " with " + std::to_string(fields.size()) + " elements");
    Json object = Json::object();
    // A null element becomes a present null member: optional unsigned fields read it as absent,
    // required ones fail on it.
    for (std::size_t i = 0; i < args.size(); ++i) object[std::string(fields[i])] = args[i];
    return object;
}

// The primary template has no body. Each record needs a specialization, either with kName, kFields
// and read, or with read_value.
template <class Record>
struct RecordReader;

template <>
struct RecordReader<TargetArgs> {
    static constexpr std::string_view kName = "TargetArgs";
    // The order of kFields is the order an array's elements are taken in.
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
        // depth must fit in u8, so 256 fails while 255 is kept.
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
        // A missing force reads as false.
        out.force = TRY(r.optional_bool("force")).value_or(false);
        return out;
    }
};

template <>
struct RecordReader<AwakeMode> {
    // "Mode", not the type's name, is the struct name that appears in length and type errors.
    static constexpr std::string_view kName = "Mode";
    static constexpr std::array<std::string_view, 2> kFields = {"mode", "minutes"};
    static Result<AwakeMode> read(const JsonRecordReader& r) {
        static const std::vector<std::string_view> kKinds = {"minutes", "forever", "downloads", "idle"};
        // Only "minutes" reads a second field. ["minutes", 30] fills mode and then minutes, and
        // ["forever"] leaves minutes absent, which the other kinds never read.
        auto name = TRY(r.required_enum("mode", kKinds));
        AwakeMode out;
        if (name == "minutes") {
            out.kind = AwakeMode::Kind::minutes;
            // For this kind minutes is required, so {"mode":"minutes"} fails.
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

// A named member of an object; nothing for any other value.
const Json* object_member(const Json& args, const char* name) {
    // Arrays and scalars give null, so the object-only readers fail or fall back to their
    // defaults.
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

// A named member of an object, or the first element of an array.
const Json* first_argument(const Json& args, const char* name) {
    // For an array the name is ignored; an empty array gives null.
    if (args.is_array()) return args.empty() ? nullptr : &args[0];
    return object_member(args, name);
}

Result<std::string> fixed_string(const Json* value, std::string_view name) {
    // The detail is the fixed "<name>: string", whether the value is missing or of another type.
    if (!value || !value->is_string()) return read_error(std::string(name) + ": string");
    return value->get<std::string>();
}

Result<bool> fixed_bool(const Json* value, std::string_view name) {
    if (!value || !value->is_boolean()) return read_error(std::string(name) + ": bool");
    return value->get<bool>();
}

// Whole minutes when the value is a non-negative integer number.
std::optional<std::uint64_t> whole_minutes(const Json* value) {
    if (!value) return std::nullopt;
    // Unsigned is tested first because the integer test also holds for unsigned values.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const std::int64_t n = value->get<std::int64_t>();
        return n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt;
    }
    if (value->is_number_float()) {
        double d = value->get<double>();
        // 5 gives 5, -3 gives nothing, 2.0 gives 2, and 2.5, NaN or infinity give nothing.
        if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
        // Casting a double at or beyond u64's range is undefined, so such values saturate to the
        // maximum first.
        if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
        return static_cast<std::uint64_t>(d);
    }
    return std::nullopt;
}

// Readers that take the whole value rather than a record object.
template <>
struct RecordReader<SnapshotArgs> {
    static Result<SnapshotArgs> read_value(const Json& args) {
        // The snapshot is read from an object only, so an array fails with "snapshot: string".
        return SnapshotArgs{TRY(fixed_string(object_member(args, "snapshot"), "snapshot"))};
    }
};

template <>
struct RecordReader<IdArgs> {
    static Result<IdArgs> read_value(const Json& args) { return IdArgs{TRY(fixed_string(object_member(args, "id"), "id"))}; }
};

template <>
struct RecordReader<FocusArgs> {
    static Result<FocusArgs> read_value(const Json& args) {
        // The pet's flag comes from an object member or the first array element, and any
        // non-boolean fails with "focus: bool".
        return FocusArgs{TRY(fixed_bool(first_argument(args, "focus"), "focus"))};
    }
};

template <>
struct RecordReader<ActiveArgs> {
    static Result<ActiveArgs> read_value(const Json& args) {
        return ActiveArgs{TRY(fixed_bool(first_argument(args, "active"), "active"))};
    }
};

template <>
struct RecordReader<FinishArgs> {
    static Result<FinishArgs> read_value(const Json& args) {
        const Json* outcome = first_argument(args, "outcome");
        // A missing or non-string outcome keeps the default "done".
        if (outcome && outcome->is_string()) return FinishArgs{outcome->get<std::string>()};
        return FinishArgs{};
    }
};

template <>
struct RecordReader<NapArgs> {
    // Never fails: anything that is not a whole non-negative number becomes an absent minutes.
    static Result<NapArgs> read_value(const Json& args) { return NapArgs{whole_minutes(first_argument(args, "minutes"))}; }
};

template <>
struct RecordReader<AlertArgs> {
    static Result<AlertArgs> read_value(const Json& args) {
        const Json* emoji = first_argument(args, "emoji");
        if (emoji && emoji->is_string()) return AlertArgs{emoji->get<std::string>()};
        return AlertArgs{};
    }
};

template <>
struct RecordReader<ImportArgs> {
    static Result<ImportArgs> read_value(const Json& args) {
        const Json* kind = object_member(args, "kind");
        if (kind && kind->is_string()) return ImportArgs{kind->get<std::string>()};
        return ImportArgs{};
    }
};

template <>
struct RecordReader<StoreArgs> {
    static Result<StoreArgs> read_value(const Json& args) {
        const Json* refresh = object_member(args, "refresh");
        // Only a literal true sets refresh; any other value or type gives false.
        return StoreArgs{refresh && refresh->is_boolean() && refresh->get<bool>()};
    }
};

template <class Record>
Result<Record> read_record(const Json& args) {
    using Reader = RecordReader<Record>;
    // The requires expression selects read_value when the specialization defines it; all others go
    // through record_object and the named-field reader.
    if constexpr (requires { Reader::read_value(args); }) {
        return Reader::read_value(args);
    } else {
        Json object = TRY(record_object(args, Reader::kName, Reader::kFields));
        return Reader::read(JsonRecordReader(object));
    }
}

}  // namespace

template <class Record>
Result<Record> read_args(std::string_view method, const Json& args) {
    auto record = read_record<Record>(args);
    // The reader's error becomes the detail of the bad-arguments message, and no part of the
    // record is returned.
    if (!record.ok()) return bad_args(method, record.error());
    return record;
}

// The template body lives only in this file, so a record type must be instantiated here to be
// usable elsewhere.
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
template Result<SnapshotArgs> read_args<SnapshotArgs>(std::string_view, const Json&);
template Result<IdArgs> read_args<IdArgs>(std::string_view, const Json&);
template Result<FocusArgs> read_args<FocusArgs>(std::string_view, const Json&);
template Result<ActiveArgs> read_args<ActiveArgs>(std::string_view, const Json&);
template Result<FinishArgs> read_args<FinishArgs>(std::string_view, const Json&);
template Result<NapArgs> read_args<NapArgs>(std::string_view, const Json&);
template Result<AlertArgs> read_args<AlertArgs>(std::string_view, const Json&);
template Result<ImportArgs> read_args<ImportArgs>(std::string_view, const Json&);
template Result<StoreArgs> read_args<StoreArgs>(std::string_view, const Json&);

Result<Json> json_string_from_os(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // Invalid UTF-8 is refused here, so the returned Json holds only valid UTF-8 text.
    if (!is_valid_utf8(text))
        return Message("error.unknown").with("detail", "path contains invalid UTF-8 characters");
    return Json(text);
}

}  // namespace brisklet::modules
