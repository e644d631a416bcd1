/*
 * Tests JsonRecordReader and parse_json_text. read_pair parses text, then reads a required string
 * and an optional u64 from an object the way a record type would, so each refusal's detail can be
 * checked for both its message and its line position. Other tests build Json values in memory,
 * where details carry no position, and check deep nesting, a long text and the JSONTestSuite
 * corpus when it is present. detail_of pulls the refusal text out of a Message's detail parameter.
 */
#include "core/json_record.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

using namespace brisklet;
namespace fs = std::filesystem;

namespace {

// A record with one required and one optional field, read from text.
Result<std::pair<std::string, std::optional<std::uint64_t>>> read_pair(std::string_view text) {
    // TRY returns the error early, so a text that does not parse never reaches the field reads.
    // The reader is given the parsed source so that later errors can name a line and column.
    auto parsed = TRY(parse_json_text(text));
    JsonRecordReader r(parsed.value, &parsed.source, "");
    TRY(r.expect_object("struct Pair"));
    auto name = TRY(r.required_string("name"));
    auto count = TRY(r.optional_u64("count"));
    return std::make_pair(name, count);
}

// Returns an empty string when the Message has no detail, so a later find simply finds nothing.
std::string detail_of(const Message& m) { return m.param("detail") ? *m.param("detail") : ""; }

}  // namespace

TEST(JsonRecord, ReadsFieldsAndSkipsUnknownMembers) {
    auto r = read_pair(R"( {"extra": [1, {"a": 2}], "name": "x", "count": 3} )");
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_EQ(r->first, "x");
    EXPECT_EQ(r->second, 3u);
    // A null count reads as absent, not as a type error.
    auto absent = read_pair(R"({"name": "y", "count": null})");
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->second.has_value());
}

TEST(JsonRecord, RefusesWithPositionedDetail) {
    struct Case {
        std::string_view text;
        std::string_view detail_part;
    };
    const Case cases[] = {
        {R"({"count": 1})", "missing field `name` at line 1"},
        {"{\"name\": \"a\",\n \"name\": \"b\"}", "duplicate field `name` at line 2"},
        {R"({"name": 5})", "invalid type: integer `5`, expected a string at line 1"},
        {R"({"name": "a", "count": 1.5})", "expected u64"},
        {R"({"name": "a", "count": -1})", "expected u64"},
        {R"({"name": "a"} x)", "line 1"},
        {"", "line 1"},
        {R"(["name"])", "expected struct Pair"},
    };
    for (const auto& c : cases) {
        auto r = read_pair(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().key(), "error.json.read");
        EXPECT_NE(detail_of(r.error()).find(c.detail_part), std::string::npos)
            << c.text << " -> " << detail_of(r.error());
    }
}

// Duplicates are refused only for fields the record reads. A repeated member that the reader never
// asks for passes.
TEST(JsonRecord, RepeatedUnknownMemberIsSkipped) {
    auto r = read_pair(R"({"name": "a", "x": 1, "x": 2})");
    EXPECT_TRUE(r.ok());
}

// A reader built from a Json value alone has no source, so its details have no line part.
TEST(JsonRecord, InMemoryValueErrorsNameNoPosition) {
    Json v = {{"name", 1}};
    JsonRecordReader r(v);
    auto name = r.required_string("name");
    ASSERT_FALSE(name.ok());
    EXPECT_EQ(detail_of(name.error()), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(detail_of(r.required_bool("flag").error()), "missing field `flag`");
}

// In-memory integers may be signed. Non-negative ones, zero included, read as u64, while -1 and
// 2.5 are refused.
TEST(JsonRecord, InMemoryUnsignedFieldsTakeNonNegativeSignedIntegers) {
    const Json v = {{"signed", 30}, {"zero", 0}, {"negative", -1}, {"fraction", 2.5}};
    JsonRecordReader r(v);
    EXPECT_EQ(r.required_u64("signed").value(), 30u);
    EXPECT_EQ(r.optional_u64("zero").value(), std::optional<std::uint64_t>(0));
    EXPECT_FALSE(r.required_u64("negative").ok());
    EXPECT_FALSE(r.required_u64("fraction").ok());
}

// Positions are counted once through the text, so a long text reads at once and a fault far into
// it still names its own line.
TEST(JsonRecord, PositionsFarIntoALongText) {
    std::string text = "{\"items\": [\n";
    for (int i = 0; i < 60000; ++i) text += "  {\"n\": " + std::to_string(i) + "},\n";
    text += "  {\"n\": 1, \"n\": 2}\n], \"name\": 7}";
    auto parsed = parse_json_text(text);
    ASSERT_TRUE(parsed.ok());
    JsonRecordReader r(parsed->value, &parsed->source, "");
    EXPECT_NE(detail_of(r.required_string("name").error()).find("at line 60003 column 13"), std::string::npos)
        << detail_of(r.required_string("name").error());
    // Element readers keep the source, so a duplicate inside the last item is still placed on its
    // own line.
    auto items = r.array_of("items", true);
    ASSERT_TRUE(items.ok());
    EXPECT_NE(detail_of(items->back().required_u64("n").error()).find("duplicate field `n` at line 60002"),
              std::string::npos);
}

TEST(JsonRecord, DescribingAStringThatIsNotUtf8DoesNotThrow) {
    // The value is two bytes that are not UTF-8. Describing it must not throw, and the detail must
    // still say a boolean was expected.
    Json v = {{"flag", "\xff\xfe"}};
    JsonRecordReader r(v);
    auto flag = r.required_bool("flag");
    ASSERT_FALSE(flag.ok());
    EXPECT_NE(detail_of(flag.error()).find("expected a boolean"), std::string::npos);
}

TEST(JsonRecord, DeepNestingIsRefusedNotCrashed) {
    // The parse must end with a recursion-limit refusal instead of going down all 100000 levels.
    std::string deep(100000, '[');
    auto r = parse_json_text(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(detail_of(r.error()).find("recursion limit"), std::string::npos);
}

// JSONTestSuite: every n_ text is refused with a detail, every y_ object reads into a record
// that skips unknown members, and nothing crashes on i_ texts.
TEST(JsonRecord, JsonTestSuiteCorpus) {
    fs::path dir = fs::path(BRISKLET_SHARED_TESTDATA) / "jsontestsuite" / "test_parsing";
    // Skips when the corpus directory is absent. i_ files, and y_ texts that are not objects, are
    // only run through the parser.
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no JSONTestSuite corpus at " << dir;
    int refused = 0, read = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto parsed = parse_json_text(text);
        if (name.starts_with("n_")) {
            ASSERT_FALSE(parsed.ok()) << name;
            EXPECT_FALSE(detail_of(parsed.error()).empty()) << name;
            ++refused;
        } else if (name.starts_with("y_")) {
            ASSERT_TRUE(parsed.ok()) << name << ": " << parsed.error().display();
            if (parsed->value.is_object()) {
                JsonRecordReader r(parsed->value, &parsed->source, "");
                EXPECT_TRUE(r.expect_object("record").ok()) << name;
                EXPECT_TRUE(r.optional_string("never_there").ok()) << name;
                ++read;
            }
        }
    }
    // These lower bounds catch a corpus that is present but nearly empty or misread, where the
    // loop would pass with nothing checked.
    EXPECT_GT(refused, 150);
    EXPECT_GT(read, 5);
}
