/*
 * Checks read_args<Record>, which reads a module method's JSON arguments into a typed record. On
 * failure it returns an error keyed error.module.bad_args that carries the method name and a
 * detail text. Most records take either an object, by field name with extra members skipped, or an
 * array in field order. Their details use one fixed wording for wrong type, out-of-range value,
 * wrong length and missing field. Some records give a short fixed detail instead, and fallback
 * records never fail. json_string_from_os, which turns an OS path into a JSON string, is covered
 * too.
 */
#include "modules/args.h"

#include <limits>

#include <gtest/gtest.h>

using namespace brisklet;
using namespace brisklet::modules;

namespace {

template <class Record>
std::string failure(std::string_view method, const char* json) {
    auto r = read_args<Record>(method, Json::parse(json));
    if (r.ok()) return "(read)";
    EXPECT_EQ(r.error().key(), "error.module.bad_args");
    EXPECT_EQ(*r.error().param("method"), method);
    return *r.error().param("detail");
}

template <class Record>
Record read_ok(const char* json) {
    auto r = read_args<Record>("m", Json::parse(json));
    EXPECT_TRUE(r.ok()) << json << ": " << (r.ok() ? "" : r.error().display());
    // On failure this returns a default Record after the failed expectation, so the caller's
    // comparison still runs and reports.
    return r.ok() ? r.take_value() : Record{};
}

}  // namespace

TEST(ModuleArgs, FailuresNameTheRecordTheFieldOrTheType) {
    struct Case {
        std::string_view method;
        const char* json;
        std::string detail;
    };
    // Null and string inputs give "invalid type" naming the record, an empty object names the
    // missing field, and a wrong member type names the expected type. An array longer than the
    // record gives "invalid length" with the field count.
    const Case cases[] = {
        {"start_scan", "null", "invalid type: null, expected struct TargetArgs"},
        {"start_scan", "\"C\"", "invalid type: string \"C\", expected struct TargetArgs"},
        {"start_scan", "{}", "missing field `target`"},
        {"start_scan", R"({"target": 5})", "invalid type: integer `5`, expected a string"},
        {"start_scan", R"(["a", "b"])", "invalid length 2, expected struct TargetArgs with 1 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure<TargetArgs>(c.method, c.json), c.detail) << c.json;
}

TEST(ModuleArgs, ExtraMembersAreSkippedAndArraysReadInFieldOrder) {
    // Unknown members are skipped however deeply nested, and the array form fills fields by
    // position.
    EXPECT_EQ(read_ok<TargetArgs>(R"({"target": "drive_c", "other": [1, {"x": null}]})"), TargetArgs{"drive_c"});
    EXPECT_EQ(read_ok<TargetArgs>(R"(["drive_c"])"), TargetArgs{"drive_c"});
    // In object form, fields are matched by name, so member order does not matter; the record's
    // own order is target, then message.
    EXPECT_EQ(read_ok<AskArgs>(R"({"message": "why", "target": "t"})"), (AskArgs{"t", "why"}));
    EXPECT_EQ(read_ok<PathArgs>(R"({"path": "/home/a b/😀.txt"})"), PathArgs{"/home/a b/😀.txt"});
    EXPECT_EQ(read_ok<KeyArgs>(R"(["chrome:abc"])"), KeyArgs{"chrome:abc"});
    EXPECT_EQ(read_ok<IndexArgs>(R"({"index": 0})"), IndexArgs{0});
}

TEST(ModuleArgs, NodeArgsOptionalFieldsAndRanges) {
    // Optional fields that are missing or null stay empty.
    EXPECT_EQ(read_ok<NodeArgs>(R"({"node": 7})"), (NodeArgs{7, {}, {}, {}}));
    EXPECT_EQ(read_ok<NodeArgs>(R"({"node": 7, "depth": null, "offset": 5, "limit": 2000})"), (NodeArgs{7, {}, 5, 2000}));
    // 4294967295 is the largest u32 and 255 the largest u8, so both are accepted. A shorter array
    // leaves the trailing optional fields empty.
    EXPECT_EQ(read_ok<NodeArgs>(R"([4294967295, 255, 0])"), (NodeArgs{4294967295u, 255, 0, {}}));

    struct Case {
        const char* json;
        std::string detail;
    };
    // Numbers out of a field's range give "invalid value", while other kinds give "invalid type",
    // including 1.5 for an integer field.
    const Case cases[] = {
        {R"({"depth": 1})", "missing field `node`"},
        {R"({"node": null})", "invalid type: null, expected u32"},
        {R"({"node": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"node": -1})", "invalid value: integer `-1`, expected u32"},
        {R"({"node": 1.5})", "invalid type: floating point `1.5`, expected u32"},
        {R"({"node": "1"})", "invalid type: string \"1\", expected u32"},
        {R"({"node": 1, "depth": 256})", "invalid value: integer `256`, expected u8"},
        {R"({"node": 1, "offset": -3})", "invalid value: integer `-3`, expected u64"},
        {R"({"node": 1, "limit": true})", "invalid type: boolean `true`, expected u64"},
        {R"([1, 2, 3, 4, 5])", "invalid length 5, expected struct NodeArgs with 4 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure<NodeArgs>("children", c.json), c.detail) << c.json;
}

TEST(ModuleArgs, TreemapSizesAreAnyNumber) {
    // Float fields take any JSON number with no range check: 1e300 becomes infinity as an f32, and
    // negative values and zero are accepted.
    auto t = read_ok<TreemapArgs>(R"({"node": 1, "width": 640.5, "height": 1e300})");
    EXPECT_EQ(t.node, 1u);
    EXPECT_FLOAT_EQ(t.width, 640.5f);
    EXPECT_EQ(t.height, std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_ok<TreemapArgs>(R"({"node": 1, "width": -3, "height": 0})").width, -3.0f);
    EXPECT_EQ(failure<TreemapArgs>("treemap", R"({"node": 1, "width": "wide", "height": 2})"),
              "invalid type: string \"wide\", expected f32");
    EXPECT_EQ(failure<TreemapArgs>("treemap", R"({"node": 1, "width": 2})"), "missing field `height`");
}

TEST(ModuleArgs, SearchAndEndDefaults) {
    // contents defaults to false when missing or null, scope is optional, and an empty query is
    // accepted.
    EXPECT_EQ(read_ok<SearchArgs>(R"({"query": "cat"})"), (SearchArgs{"cat", false, {}}));
    EXPECT_EQ(read_ok<SearchArgs>(R"({"query": "cat", "scope": null, "contents": true})"), (SearchArgs{"cat", true, {}}));
    EXPECT_EQ(read_ok<SearchArgs>(R"({"query": "", "scope": "home"})"), (SearchArgs{"", false, "home"}));
    EXPECT_EQ(failure<SearchArgs>("search", R"({"query": "cat", "contents": "yes"})"),
              "invalid type: string \"yes\", expected a boolean");
    EXPECT_EQ(failure<SearchArgs>("search", R"({"scope": "home"})"), "missing field `query`");

    // The third field defaults to false whether it is missing from an object or an array. pid and
    // started are required, and a fourth element is one too many.
    EXPECT_EQ(read_ok<EndArgs>(R"({"pid": 42, "started": 1700000000000000})"), (EndArgs{42, 1700000000000000u, false}));
    EXPECT_EQ(read_ok<EndArgs>(R"([42, 7, true])"), (EndArgs{42, 7, true}));
    EXPECT_EQ(read_ok<EndArgs>(R"([42, 7])"), (EndArgs{42, 7, false}));
    EXPECT_EQ(failure<EndArgs>("end", R"([42])"), "missing field `started`");
    EXPECT_EQ(failure<EndArgs>("end", R"([42, 7, true, 1])"), "invalid length 4, expected struct EndArgs with 3 elements");
}

TEST(ModuleArgs, KeepAwakeMode) {
    using Kind = AwakeMode::Kind;
    // The mode string picks the Kind, and minutes is read only for Kind::minutes. Other kinds
    // ignore the member even when it has the wrong type, and they set minutes to 0.
    EXPECT_EQ(read_ok<AwakeMode>(R"({"mode": "minutes", "minutes": 30})"), (AwakeMode{Kind::minutes, 30}));
    EXPECT_EQ(read_ok<AwakeMode>(R"({"mode": "forever", "minutes": "ignored"})"), (AwakeMode{Kind::forever, 0}));
    EXPECT_EQ(read_ok<AwakeMode>(R"({"mode": "downloads"})"), (AwakeMode{Kind::downloads, 0}));
    EXPECT_EQ(read_ok<AwakeMode>(R"(["idle"])"), (AwakeMode{Kind::idle, 0}));
    EXPECT_EQ(read_ok<AwakeMode>(R"(["minutes", 4294967295])"), (AwakeMode{Kind::minutes, 4294967295u}));

    struct Case {
        const char* json;
        std::string detail;
    };
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Mode"},
        {R"({"minutes": 5})", "missing field `mode`"},
        {R"({"mode": "Forever"})", "unknown variant `Forever`, expected one of `minutes`, `forever`, `downloads`, `idle`"},
        {R"({"mode": "minutes"})", "missing field `minutes`"},
        {R"({"mode": "minutes", "minutes": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"mode": "minutes", "minutes": 1.5})", "invalid type: floating point `1.5`, expected u32"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure<AwakeMode>("start", c.json), c.detail) << c.json;
}

TEST(ModuleArgs, PathsAsJsonStrings) {
    // A path that is valid UTF-8 passes through unchanged, including an empty one. Any invalid
    // byte gives an error with a fixed detail.
    EXPECT_EQ(json_string_from_os("").value(), Json(""));
    EXPECT_EQ(json_string_from_os("/home/u/文档/😀.txt").value(), Json("/home/u/文档/😀.txt"));
    auto bad = json_string_from_os(std::string("/tmp/\xff\xfe"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(*bad.error().param("detail"), "path contains invalid UTF-8 characters");
}

TEST(ModuleArgs, FixedDetailsNameTheFieldAndItsType) {
    struct Case {
        std::string_view method;
        const char* json;
        std::string detail;
    };
    // The snapshot and the ling id are read from an object only; the pet's flags also from the
    // first element of an array.
    const Case snapshot[] = {{"compare", "null", "snapshot: string"},
                             {"compare", "{}", "snapshot: string"},
                             {"compare", R"({"snapshot": 5})", "snapshot: string"},
                             {"compare", R"(["2024-01-01"])", "snapshot: string"}};
    // These records report only the field name and its type, whatever actually went wrong.
    for (const auto& c : snapshot) EXPECT_EQ(failure<SnapshotArgs>(c.method, c.json), c.detail) << c.json;
    const Case id[] = {{"remove", R"({"id": 7})", "id: string"},
                       {"download", "null", "id: string"},
                       {"download", R"(["tabby"])", "id: string"}};
    for (const auto& c : id) EXPECT_EQ(failure<IdArgs>(c.method, c.json), c.detail) << c.json;
    EXPECT_EQ(failure<FocusArgs>("set_focus", R"({"focus": "yes"})"), "focus: bool");
    EXPECT_EQ(failure<FocusArgs>("set_focus", "[]"), "focus: bool");
    EXPECT_EQ(failure<ActiveArgs>("set_active", R"({"active": 1})"), "active: bool");
    EXPECT_EQ(failure<ActiveArgs>("set_active", "null"), "active: bool");

    EXPECT_EQ(read_ok<SnapshotArgs>(R"({"snapshot": "s1", "other": 1})"), SnapshotArgs{"s1"});
    EXPECT_EQ(read_ok<IdArgs>(R"({"id": "tabby"})"), IdArgs{"tabby"});
    // Only the first element of the array is read, so extra elements are ignored here, unlike
    // records whose arrays have a checked length.
    EXPECT_EQ(read_ok<FocusArgs>(R"([true, "extra"])"), FocusArgs{true});
    EXPECT_EQ(read_ok<ActiveArgs>(R"({"active": false})"), ActiveArgs{false});
}

TEST(ModuleArgs, FallbackRecordsNeverFail) {
    // outcome falls back to "done" whenever it is missing or not a string.
    EXPECT_EQ(read_ok<FinishArgs>(R"({"outcome": "snoozed"})"), FinishArgs{"snoozed"});
    EXPECT_EQ(read_ok<FinishArgs>(R"(["later"])"), FinishArgs{"later"});
    for (const char* json : {"null", "{}", R"({"outcome": 3})", "[]", "[false]"})
        EXPECT_EQ(read_ok<FinishArgs>(json), FinishArgs{"done"}) << json;

    EXPECT_EQ(read_ok<NapArgs>(R"({"minutes": 30})"), NapArgs{30});
    EXPECT_EQ(read_ok<NapArgs>(R"([2.0])"), NapArgs{2});
    // Whole non-negative numbers are read, including 2.0, and 1e30 saturates to the largest
    // uint64. Negative, fractional and string values give an empty value, which the later comment
    // calls no end.
    EXPECT_EQ(read_ok<NapArgs>(R"({"minutes": 1e30})"), NapArgs{std::numeric_limits<std::uint64_t>::max()});
    for (const char* json : {"null", "{}", R"({"minutes": -5})", R"({"minutes": 2.5})", R"({"minutes": "5"})"})
        EXPECT_EQ(read_ok<NapArgs>(json), NapArgs{}) << json;

    EXPECT_EQ(read_ok<AlertArgs>(R"({"emoji": "!"})"), AlertArgs{"!"});
    EXPECT_EQ(read_ok<AlertArgs>(R"({"emoji": null})"), AlertArgs{});

    // `kind` and `refresh` are read from an object only.
    EXPECT_EQ(read_ok<ImportArgs>(R"({"kind": "Pack"})"), ImportArgs{"Pack"});
    // Both records ignore the array form and take their defaults, "Ling" and false; a wrong member
    // type also gives the default.
    EXPECT_EQ(read_ok<ImportArgs>(R"(["Pack"])"), ImportArgs{"Ling"});
    EXPECT_EQ(read_ok<StoreArgs>(R"({"refresh": true})"), StoreArgs{true});
    EXPECT_EQ(read_ok<StoreArgs>(R"([true])"), StoreArgs{false});
    EXPECT_EQ(read_ok<StoreArgs>(R"({"refresh": "yes"})"), StoreArgs{false});
}

// Objects built in C++ hold non-negative literals as signed integers and may hold unsigned ones
// too; the value counts, not the storage. Floats keep the reader's own contract.
TEST(ModuleArgs, IntegersAreReadByValueWhateverTheirStorage) {
    using Kind = AwakeMode::Kind;
    // The arguments are built as Json values in C++ instead of being parsed, so an integer may be
    // stored as signed or unsigned.
    const auto start = [](Json minutes) { return read_args<AwakeMode>("start", Json{{"mode", "minutes"}, {"minutes", minutes}}); };
    struct Case {
        Json minutes;
        std::optional<std::uint32_t> read;
        std::string detail;
    };
    const Case cases[] = {
        {Json(30), 30u, ""},
        {Json(std::int64_t{0}), 0u, ""},
        {Json(std::uint64_t{120}), 120u, ""},
        {Json(std::int64_t{4294967295}), 4294967295u, ""},
        {Json(std::int64_t{4294967296}), std::nullopt, "invalid value: integer `4294967296`, expected u32"},
        {Json(-1), std::nullopt, "invalid value: integer `-1`, expected u32"},
        {Json(std::numeric_limits<std::int64_t>::min()), std::nullopt,
         "invalid value: integer `-9223372036854775808`, expected u32"},
        {Json(1.5), std::nullopt, "invalid type: floating point `1.5`, expected u32"},
    };
    for (const Case& c : cases) {
        auto r = start(c.minutes);
        ASSERT_EQ(r.ok(), c.read.has_value()) << c.minutes;
        if (r.ok()) EXPECT_EQ(r.value(), (AwakeMode{Kind::minutes, *c.read})) << c.minutes;
        else EXPECT_EQ(*r.error().param("detail"), c.detail) << c.minutes;
    }

    EXPECT_EQ(read_args<NodeArgs>("children", Json{{"node", 7}, {"depth", 2}, {"offset", 0}, {"limit", 100}}).value(),
              (NodeArgs{7, 2, 0, 100}));
    EXPECT_EQ(read_args<EndArgs>("end", Json::array({42, 7, true})).value(), (EndArgs{42, 7, true}));
    EXPECT_EQ(read_args<IndexArgs>("reveal", Json{{"index", 3}}).value(), IndexArgs{3});
    // depth 256 is out of u8 range, so it fails for C++-built objects just as for parsed text.
    EXPECT_FALSE(read_args<NodeArgs>("children", Json{{"node", 7}, {"depth", 256}}).ok());

    // The nap takes any whole non-negative number and treats anything else as no end.
    struct Nap {
        Json minutes;
        std::optional<std::uint64_t> read;
    };
    // 2.0 reads as 2, while 2.5 and -5 give nullopt.
    const Nap naps[] = {{Json(30), 30u}, {Json(std::uint64_t{60}), 60u}, {Json(2.0), 2u}, {Json(-5), std::nullopt},
                        {Json(2.5), std::nullopt}};
    for (const Nap& n : naps) EXPECT_EQ(read_args<NapArgs>("nap", Json{{"minutes", n.minutes}}).value().minutes, n.read) << n.minutes;
}
