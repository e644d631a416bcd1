/*
 * Parses JSON text strictly and reads records out of it, with error messages that point to a line
 * and column. parse_json_text drives the library's SAX parser through a counting iterator. This
 * lets StrictSax record, for each JSON pointer, where its value was met and where a repeated key
 * appeared. JsonRecordReader then looks members up in the parsed value. On a wrong type, a missing
 * field or a duplicate key, it turns the pointer back into a position through that map. Child and
 * element readers are built from a value inside the parent, the same source map and a longer
 * pointer.
 */
#include "core/json_record.h"

#include <algorithm>
#include <iterator>

namespace brisklet {

namespace {

// Deepest nesting of arrays and objects accepted; one level more fails with "recursion limit
// exceeded".
constexpr std::size_t kMaxDepth = 128;

// Counts the characters the parser has consumed, so callbacks know where they stand.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char* base = nullptr;
    // Every copy of the iterator writes to the same counter, which StrictSax reads to learn how
    // far the parser has got.
    std::size_t* consumed = nullptr;

    reference operator*() const { return *at; }
    // Each advance stores the distance from the start of the text, so the counter holds the number
    // of characters consumed so far.
    CountingIterator& operator++() {
        ++at;
        *consumed = static_cast<std::size_t>(at - base);
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    // Equality compares positions only, which is all the parser needs to find the end.
    bool operator==(const CountingIterator& o) const { return at == o.at; }
    bool operator!=(const CountingIterator& o) const { return at != o.at; }
};

// Counts newlines from the start of the text up to the offset; the column is the distance from the
// last newline. For "a\nbc" and offset 3, the one newline gives one more line, and the column is 3
// - 2 = 1.
JsonSourceMap::Position position_of(std::string_view text, std::size_t offset) {
    JsonSourceMap::Position pos;
    // An offset past the end is clamped, so the end-of-input position can still be described.
    if (offset > text.size()) offset = text.size();
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    pos.column = offset - line_start;
    return pos;
}

std::string at_position(const JsonSourceMap::Position& p) {
    return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

// Builds the value and its source map; repeated members keep the last value.
class StrictSax {
public:
    // consumed points to the counter the CountingIterator writes, and is read on every position
    // lookup during the parse.
    StrictSax(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    // JSON text never produces binary values; should one arrive, it is stored as null.
    bool binary(Json::binary_t&) { return put(Json(nullptr)); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    // Remembers the key for the value that follows. If the object already has that member, it
    // records the key's position as a duplicate. emplace keeps the first repeat's position when a
    // key appears three times.
    bool key(std::string& k) {
        Frame& f = frames_.back();
        f.key = k;
        std::string ptr = f.pointer + "/" + json_pointer_token(k);
        if (f.node->contains(k)) map_.duplicates.emplace(ptr, here());
        return true;
    }

    // Keeps only what follows the first "] " in the library's message, dropping the bracketed
    // exception id; returning false ends the parse.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string what = ex.what();
        auto close_bracket = what.find("] ");
        error_ = close_bracket == std::string::npos ? what : what.substr(close_bracket + 2);
        return false;
    }

    // These results are public so parse_json_text can move them out once the parse ends.
    Json root;
    JsonSourceMap map_;
    std::string error_;
    bool too_deep = false;

private:
    struct Frame {
        Json* node;
        std::string pointer;
        std::string key;
    };

    // The parser only moves forward, so the position is advanced from the last one asked for
    // instead of counting lines from the start (which made long texts quadratic).
    JsonSourceMap::Position here() {
        std::size_t offset = std::min(*consumed_, text_.size());
        for (; scanned_ < offset; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        // The column counts bytes from the last newline, starting at 0.
        return {line_, offset - line_start_};
    }

    // The pointer and slot of the value about to be added.
    std::pair<std::string, Json*> slot() {
        // The first value of the text is the root, and its pointer is empty.
        if (frames_.empty()) return {"", &root};
        Frame& f = frames_.back();
        if (f.node->is_array()) {
            std::string ptr = f.pointer + "/" + std::to_string(f.node->size());
            // A null is appended and its address handed back. The index in the pointer is the
            // array size before the append, so the third element gets "/2".
            f.node->push_back(nullptr);
            return {ptr, &f.node->back()};
        }
        std::string ptr = f.pointer + "/" + json_pointer_token(f.key);
        // operator[] creates the member or returns the existing one, so a repeated key overwrites
        // the earlier value in place.
        return {ptr, &(*f.node)[f.key]};
    }

    bool put(Json v) {
        auto [ptr, where] = slot();
        *where = std::move(v);
        // insert_or_assign moves a repeated key's map entry to the last value, the one the tree
        // keeps.
        map_.values.insert_or_assign(ptr, here());
        return true;
    }

    bool open(Json empty) {
        // Checked before any slot is made. frames_ counts open containers, so 128 nested
        // containers are accepted and the 129th fails.
        if (frames_.size() >= kMaxDepth) {
            too_deep = true;
            error_ = "recursion limit exceeded" + at_position(here());
            return false;
        }
        auto [ptr, where] = slot();
        *where = std::move(empty);
        map_.values.insert_or_assign(ptr, here());
        // The frame keeps a raw pointer to the container inside its parent. Nothing is added to
        // that parent until this container closes and its frame is popped.
        frames_.push_back({where, ptr, {}});
        return true;
    }

    bool close() {
        // The finished container stays in its parent; only the frame goes.
        frames_.pop_back();
        return true;
    }

    std::string_view text_;
    const std::size_t* consumed_;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
    std::vector<Frame> frames_;
};

std::string backticked(std::string_view s) { return "`" + std::string(s) + "`"; }

}  // namespace

// JSON Pointer escaping: '~' becomes "~0" and '/' becomes "~1", so "a/b~" becomes "a~1b~0".
std::string json_pointer_token(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Gives the type phrase used in "invalid type" messages, with scalars shown in backticks; strings
// are shown through dump, so they appear in double quotes.
std::string describe_json_value(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "boolean " + backticked(v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer " + backticked(v.dump());
    case Json::value_t::number_float: return "floating point " + backticked(v.dump());
    // An in-memory value may hold bytes that are not UTF-8; describing it must not throw.
    case Json::value_t::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
    }
}

// A NUL is rejected before parsing. Its position is taken at nul + 1, as if the NUL had been
// consumed, which is how the counter reports a character already read.
Result<ParsedJson> parse_json_text(std::string_view text) {
    // The parser takes a NUL byte for the end of input; no valid JSON text holds one.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return Message("error.json.read")
            .with_value("detail", "unexpected NUL character" + at_position(position_of(text, nul + 1)));
    std::size_t consumed = 0;
    StrictSax sax(text, &consumed);
    // Both iterators share the counter; only the one the parser advances ever changes it.
    CountingIterator first{text.data(), text.data(), &consumed};
    CountingIterator last{text.data() + text.size(), text.data(), &consumed};
    bool ok = false;
    try {
        // The two flags ask for a strict parse, so the whole input must be one value, and leave
        // comments as errors.
        ok = Json::sax_parse(first, last, &sax, Json::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return Message("error.json.read").with("detail", e.what());
    }
    if (!ok) {
        // When the handler left no text, the position comes from how far the counter had got when
        // the parse stopped.
        std::string detail = sax.error_.empty() ? "invalid JSON" + at_position(position_of(text, consumed)) : sax.error_;
        return Message("error.json.read").with_value("detail", std::move(detail));
    }
    return ParsedJson{std::move(sax.root), std::move(sax.map_)};
}

// A member's pointer extends the reader's own, so field "size" in the second element of "files" is
// "/files/1/size".
std::string JsonRecordReader::member_pointer(std::string_view name) const {
    return pointer_ + "/" + json_pointer_token(name);
}

// Falls back to the reader's own position when the member has none, as for a missing field;
// without a source map, the detail carries no position.
Message JsonRecordReader::error_at(const std::string& pointer, std::string detail) const {
    if (source_) {
        auto it = source_->values.find(pointer);
        if (it == source_->values.end()) it = source_->values.find(pointer_);
        if (it != source_->values.end()) detail += at_position(it->second);
    }
    return Message("error.json.read").with_value("detail", std::move(detail));
}

Message JsonRecordReader::error(std::string detail) const { return error_at(pointer_, std::move(detail)); }

Status JsonRecordReader::expect_object(std::string_view what) const {
    if (value_.is_object()) return {};
    return error("invalid type: " + describe_json_value(value_) + ", expected " + std::string(what));
}

// On a non-object, every member reads as absent rather than as an error, so optional reads come
// back empty.
Result<const Json*> JsonRecordReader::member(std::string_view name) const {
    if (!value_.is_object()) return static_cast<const Json*>(nullptr);
    std::string ptr = member_pointer(name);
    if (source_) {
        // A duplicate fails only the read that asks for that member; repeated keys elsewhere do
        // not stop other reads.
        auto dup = source_->duplicates.find(ptr);
        if (dup != source_->duplicates.end())
            return Message("error.json.read")
                .with_value("detail", "duplicate field " + backticked(name) + at_position(dup->second));
    }
    auto it = value_.find(std::string(name));
    if (it == value_.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

// Like member, but absence becomes "missing field", placed at the record's own position since the
// field has none.
Result<const Json*> JsonRecordReader::present(std::string_view name, std::string_view) const {
    const Json* v = TRY(member(name));
    if (!v) return error("missing field " + backticked(name));
    return v;
}

namespace {

// Returns false on a type mismatch, leaving out untouched; the caller writes the message.
template <class T>
bool read_scalar(const Json& v, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        out = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return false;
        out = v.get<bool>();
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Native code stores non-negative integers signed; the value counts, not the storage.
        if (v.is_number_unsigned()) out = v.get<std::uint64_t>();
        else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) out = static_cast<std::uint64_t>(v.get<std::int64_t>());
        else return false;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // A JSON integer above INT64_MAX is parsed as unsigned, so it is accepted only when it
        // fits: 9223372036854775807 passes, and one more fails.
        if (v.is_number_integer() && !v.is_number_unsigned()) out = v.get<std::int64_t>();
        else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
            out = static_cast<std::int64_t>(v.get<std::uint64_t>());
        else return false;
    } else {
        // Any number, integer or floating, is read as a double.
        if (!v.is_number()) return false;
        out = v.get<double>();
    }
    return true;
}

template <class T>
constexpr const char* expected_name() {
    if constexpr (std::is_same_v<T, std::string>) return "a string";
    else if constexpr (std::is_same_v<T, bool>) return "a boolean";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
    else return "f64";
}

}  // namespace

// Generates a required and an optional reader for each scalar type. The optional one treats an
// absent member and an explicit null alike as empty. The required one passes null on to
// read_scalar, which fails, so it reports "invalid type: null".
#define BRISKLET_RECORD_SCALAR(Type, required_fn, optional_fn)                                               \
    Result<Type> JsonRecordReader::required_fn(std::string_view name) const {                                  \
        const Json* v = TRY(present(name, expected_name<Type>()));                                             \
        Type out{};                                                                                            \
        if (!read_scalar(*v, out))                                                                             \
            return error_at(member_pointer(name),                                                              \
                            "invalid type: " + describe_json_value(*v) + ", expected " + expected_name<Type>()); \
        return out;                                                                                            \
    }                                                                                                          \
    Result<std::optional<Type>> JsonRecordReader::optional_fn(std::string_view name) const {                   \
        const Json* v = TRY(member(name));                                                                     \
        if (!v || v->is_null()) return std::optional<Type>();                                                  \
        Type out{};                                                                                            \
        if (!read_scalar(*v, out))                                                                             \
            return error_at(member_pointer(name),                                                              \
                            "invalid type: " + describe_json_value(*v) + ", expected " + expected_name<Type>()); \
        return std::optional<Type>(std::move(out));                                                            \
    }

BRISKLET_RECORD_SCALAR(std::string, required_string, optional_string)
BRISKLET_RECORD_SCALAR(bool, required_bool, optional_bool)
BRISKLET_RECORD_SCALAR(std::uint64_t, required_u64, optional_u64)
BRISKLET_RECORD_SCALAR(std::int64_t, required_i64, optional_i64)
BRISKLET_RECORD_SCALAR(double, required_number, optional_number)
#undef BRISKLET_RECORD_SCALAR

Result<bool> JsonRecordReader::bool_or(std::string_view name, bool fallback) const {
    // Unlike optional_bool, an explicit null here is a type error, not the fallback.
    const Json* v = TRY(member(name));
    if (!v) return fallback;
    if (!v->is_boolean())
        return error_at(member_pointer(name), "invalid type: " + describe_json_value(*v) + ", expected a boolean");
    return v->get<bool>();
}

Result<std::string> JsonRecordReader::string_or(std::string_view name, std::string fallback) const {
    // The fallback applies only when the member is absent; a null or a non-string is an error.
    const Json* v = TRY(member(name));
    if (!v) return fallback;
    if (!v->is_string())
        return error_at(member_pointer(name), "invalid type: " + describe_json_value(*v) + ", expected a string");
    return v->get<std::string>();
}

namespace {

// Joins the names for the message, so a and b give "`a`, `b`".
std::string variant_list(const std::vector<std::string_view>& allowed) {
    std::string out;
    for (std::size_t i = 0; i < allowed.size(); ++i) {
        if (i) out += ", ";
        out += backticked(allowed[i]);
    }
    return out;
}

}  // namespace

Result<std::optional<std::string>> JsonRecordReader::optional_enum(std::string_view name,
                                                                   const std::vector<std::string_view>& allowed) const {
    // Absent or null passes through as empty before the list is consulted; matching is exact and
    // case-sensitive.
    auto text = TRY(optional_string(name));
    if (!text) return text;
    for (auto a : allowed)
        if (a == *text) return text;
    return error_at(member_pointer(name),
                    "unknown variant " + backticked(*text) + ", expected one of " + variant_list(allowed));
}

Result<std::string> JsonRecordReader::required_enum(std::string_view name,
                                                    const std::vector<std::string_view>& allowed) const {
    // present runs first so an absent member reports "missing field"; a null member gets past it
    // and reaches the null error below.
    TRY(present(name, "a string"));
    auto text = TRY(optional_enum(name, allowed));
    if (!text) return error_at(member_pointer(name), "invalid type: null, expected a string");
    return *text;
}

JsonRecordReader JsonRecordReader::child(std::string_view name) const {
    // A shared null stands in for an absent member or a non-object parent. A child of a missing
    // record is therefore a reader of null that reports errors at its own pointer.
    static const Json kNull;
    auto it = value_.is_object() ? value_.find(std::string(name)) : value_.end();
    const Json& v = (value_.is_object() && it != value_.end()) ? *it : kNull;
    return JsonRecordReader(v, source_, member_pointer(name));
}

// With required false, an absent member gives an empty list; an explicit null is not absent and
// fails as not a sequence.
Result<std::vector<JsonRecordReader>> JsonRecordReader::array_of(std::string_view name, bool required) const {
    const Json* v = TRY(member(name));
    std::vector<JsonRecordReader> out;
    if (!v) {
        if (required) return error("missing field " + backticked(name));
        return out;
    }
    std::string ptr = member_pointer(name);
    if (!v->is_array()) return error_at(ptr, "invalid type: " + describe_json_value(*v) + ", expected a sequence");
    out.reserve(v->size());
    // Each element reader gets the pointer "<name>/<index>", so its errors are placed at that
    // element.
    for (std::size_t i = 0; i < v->size(); ++i)
        out.emplace_back((*v)[i], source_, ptr + "/" + std::to_string(i));
    return out;
}

Result<std::vector<std::string>> JsonRecordReader::string_array(std::string_view name, bool required) const {
    auto items = TRY(array_of(name, required));
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) {
        // The first non-string element stops the read, and the error is placed at that element.
        if (!item.value().is_string())
            return item.error("invalid type: " + describe_json_value(item.value()) + ", expected a string");
        out.push_back(item.value().get<std::string>());
    }
    return out;
}

}  // namespace brisklet
