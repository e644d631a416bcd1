/*
 * Checks Message, a key with named string parameters, in its display, JSON and debug forms. It
 * also checks Result and the TRY macro, which returns early on an error.
 */
#include "core/message.h"
#include "core/result.h"

#include <gtest/gtest.h>

using namespace brisklet;

TEST(Message, NoParamsHasKeyOnly) {
    Message m("error.module.not_running");
    EXPECT_EQ(m.display(), "error.module.not_running");
    EXPECT_EQ(m.to_json().dump(), R"({"key":"error.module.not_running"})");
}

TEST(Message, ParamsComeOutInNameOrderInEveryForm) {
    // Parameters are added as toggle then id, yet every form lists id first, so the output does
    // not depend on the order of the with calls.
    auto m = Message("error.manifest.duplicate_toggle").with("toggle", "wander").with("id", "pet.desktop");
    EXPECT_EQ(m.display(), "error.manifest.duplicate_toggle id=pet.desktop toggle=wander");
    EXPECT_EQ(m.to_json().dump(),
              R"({"key":"error.manifest.duplicate_toggle","params":{"id":"pet.desktop","toggle":"wander"}})");
    EXPECT_EQ(m.debug(),
              R"(Message { key: "error.manifest.duplicate_toggle", params: { "id": "pet.desktop", "toggle": "wander" } })");
}

TEST(Message, ReplacingAndOddValues) {
    // A second with for id replaces the first, so three parameters remain; an empty value and one
    // holding quotes and an equals sign are printed as given by display and escaped by debug.
    auto m = Message("k").with("id", "a").with("id", "b").with("empty", "").with("q", "a \"b\"=c");
    EXPECT_EQ(m.params().size(), 3u);
    EXPECT_EQ(*m.param("id"), "b");
    EXPECT_EQ(m.display(), "k empty= id=b q=a \"b\"=c");
    EXPECT_NE(m.debug().find(R"("q": "a \"b\"=c")"), std::string::npos);
    EXPECT_EQ(m.to_json()["params"]["empty"], "");
    // Prefix names sort first.
    auto p = Message("k").with("ab", "2").with("a", "1");
    EXPECT_EQ(p.display(), "k a=1 ab=2");
}

TEST(Message, BadArgsPutsDetailBeforeMethod) {
    // bad_args keeps the inner message's detail and adds method, and sorted names put detail
    // before method.
    auto m = bad_args("start_scan", Message("error.json.read").with("detail", "missing field `target`"));
    EXPECT_EQ(m.display(), "error.module.bad_args detail=missing field `target` method=start_scan");
}

TEST(Message, FromJsonWithoutKeyIsUnknown) {
    // A JSON string, which has no key member, becomes error.unknown with the string itself as
    // detail.
    EXPECT_EQ(Message::from_json(Json("boom")), Message("error.unknown").with("detail", "boom"));
    EXPECT_EQ(Message::from_json(Json{{"key", "error.x"}}), Message("error.x"));
}

namespace {
Result<int> parse_positive(int v) {
    if (v <= 0) return Message("error.test.negative");
    return v;
}
Result<int> doubled(int v) {
    // TRY yields the value on success and otherwise returns the error from doubled, so doubled(-1)
    // never reaches the multiplication.
    int x = TRY(parse_positive(v));
    return x * 2;
}
}  // namespace

TEST(Result, TryPropagates) {
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_EQ(doubled(-1).error().key(), "error.test.negative");
}
