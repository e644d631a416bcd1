#include "core/fastmode/messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "core/fastmode/payload.h"
#include "core/fastmode/tree_wire.h"
#include "core/fastmode/wire_error.h"

namespace brisklet::fastmode {
namespace {

using Bytes = std::vector<std::uint8_t>;

scan::RawFolder sample_tree() {
    scan::RawFolder top;
    top.name = "/mnt/c/Users";
    top.modified = 1'700'000'000;
    top.small_size = 12345;
    top.small_count = 7;
    top.own_size = 4096;
    top.files = {{"a.txt", 4096, 1}, {"日本語.bin", 1ull << 40, 2}, {"", 0, 0}};
    scan::RawFolder denied;
    denied.name = "locked";
    denied.denied = true;
    scan::RawFolder inner;
    inner.name = "inner";
    inner.own_size = 1ull << 33;
    inner.files = {{"deep file", 9, 9}};
    scan::RawFolder middle;
    middle.name = "middle";
    middle.folders.push_back(inner);
    top.folders = {denied, middle, scan::RawFolder{}};
    return top;
}

TEST(Messages, EveryRequestAndReplyRoundTrips) {
    const Request requests[] = {
        request::Scan{"/mnt/c/Users", 1 << 20},
        request::Scan{"", 0},
        request::Search{"report", std::string("/mnt/c"), 500},
        request::Search{"ß", std::nullopt, 0},
        request::Search{"x", std::string(""), 1},
        request::Cancel{},
    };
    for (const Request& r : requests) {
        const Encoded e = encode_request(r);
        auto back = decode_request_payload(e.kind, e.payload);
        ASSERT_TRUE(back.ok()) << wire_error_text(back.error());
        EXPECT_EQ(*back, r);
    }
    const Response responses[] = {
        response::Progress{2, 10, 4096},
        response::Tree{sample_tree()},
        response::Found{{"/mnt/c/a.txt", "", "/mnt/c/日本語"}},
        response::Found{},
        response::Timings{{{"mft_total", 120}, {"count_mft_records", 1'000'000}}},
        response::Error{"folder not found"},
        response::Refused{"relative_mount", "No such device or address"},
        response::Refused{"", ""},
    };
    for (const Response& r : responses) {
        const Encoded e = encode_response(r);
        auto back = decode_response(e.kind, e.payload);
        ASSERT_TRUE(back.ok()) << wire_error_text(back.error());
        EXPECT_EQ(*back, r);
    }
    EXPECT_EQ(encode_response(response::Error{"x"}).kind, 4);
    EXPECT_EQ(encode_response(response::Timings{}).kind, 5);
    EXPECT_EQ(encode_response(response::Refused{}).kind, 6);
}

Bytes text(std::string_view s) {
    PayloadWriter out;
    out.text(s);
    return out.bytes();
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(Messages, DecodingRefusesMalformedPayloads) {
    struct Case {
        const char* what;
        bool is_request;
        std::uint8_t kind;
        Bytes payload;
        const char* want;
    };
    const Bytes u32_limit = {5, 0, 0, 0};
    const Case cases[] = {
        {"Cancel with one extra byte", true, 3, {0}, "trailing bytes"},
        {"Search ending after has_scope", true, 2, concat({text("q"), {1}}), "truncated message"},
        {"Scan without its limit", true, 1, text("/x"), "truncated message"},
        {"text longer than the payload", true, 1, {9, 0, 0, 0, 'a'}, "truncated message"},
        {"text that is not UTF-8", true, 1, concat({text("\xC3\x28"), Bytes(8, 0)}), "bad text"},
        {"surrogate in UTF-8", true, 1, concat({text("\xED\xA0\x80"), Bytes(8, 0)}), "bad text"},
        {"request kind 0", true, 0, {}, "unknown request"},
        {"request kind 4", true, 4, {}, "unknown request"},
        {"reply kind 7", false, 7, {}, "unknown response"},
        {"Refused without its text", false, 6, text("relative_mount"), "truncated message"},
        {"Refused with a byte left over", false, 6, concat({text("r"), text("t"), {0}}), "trailing bytes"},
        {"reply kind 0", false, 0, {}, "unknown response"},
        {"Progress of 23 bytes", false, 1, Bytes(23, 0), "truncated message"},
        {"Progress of 25 bytes", false, 1, Bytes(25, 0), "trailing bytes"},
        {"Found of a million in 100 bytes", false, 3, concat({{0x40, 0x42, 0x0F, 0}, Bytes(96, 0)}), "bad count"},
        {"Timings count past the payload", false, 5, concat({{2, 0, 0, 0}, text(""), Bytes(8, 0)}), "bad count"},
        {"Error with a byte left over", false, 4, concat({text("e"), {0}}), "trailing bytes"},
        {"Found count cut short", false, 3, {1, 0}, "truncated message"},
    };
    for (const Case& c : cases) {
        const Message error = c.is_request ? decode_request_payload(c.kind, c.payload).error()
                                           : decode_response(c.kind, c.payload).error();
        EXPECT_EQ(wire_error_text(error), c.want) << c.what;
    }
}

// A Found payload: its paths, then, when `drives` is given, that count and those names.
Bytes found_payload(const std::vector<std::string>& paths, std::optional<std::uint32_t> drives = std::nullopt,
                    const std::vector<std::string>& names = {}) {
    PayloadWriter out;
    out.u32(static_cast<std::uint32_t>(paths.size()));
    for (const std::string& path : paths) out.text(path);
    if (drives) {
        out.u32(*drives);
        for (const std::string& name : names) out.text(name);
    }
    return out.bytes();
}

// A Found's payload with the refused drives' block after the rest: `count` as given, then `names`.
Bytes with_refused(Bytes payload, std::uint32_t count, const std::vector<std::string>& names) {
    PayloadWriter out;
    out.u32(count);
    for (const std::string& name : names) out.text(name);
    return concat({std::move(payload), out.bytes()});
}

// A Found payload and what reading it says: nullptr, that it reads.
struct FoundVerdict {
    const char* what;
    Bytes payload;
    const char* want;
};

void expect_found_verdicts(const std::vector<FoundVerdict>& cases) {
    for (const FoundVerdict& c : cases) {
        auto got = decode_response(kResponseFound, c.payload);
        if (!c.want) {
            EXPECT_TRUE(got.ok()) << c.what << ": " << wire_error_text(got.error());
            continue;
        }
        ASSERT_FALSE(got.ok()) << c.what;
        EXPECT_EQ(wire_error_text(got.error()), c.want) << c.what;
    }
}

TEST(Messages, FoundNamesTheDrivesItRefusesToRead) {
    // Round trips, with and without drives that did not answer; the writer keeps its rules for
    // these names too.
    std::vector<std::string> many;
    for (std::uint32_t i = 0; i < kMaxUnansweredDrives + 3; ++i) many.push_back("/mnt/r" + std::to_string(i));
    struct Case {
        const char* what;
        response::Found sent;
        response::Found read;
    };
    const Case cases[] = {
        {"refused only", {{"/n/a.txt"}, {}, {"/home/u/m4"}}, {{"/n/a.txt"}, {}, {"/home/u/m4"}}},
        {"both kinds", {{}, {"/mnt/b"}, {"/mnt/r", "/media/u/日本語"}}, {{}, {"/mnt/b"}, {"/mnt/r", "/media/u/日本語"}}},
        {"control characters and unsendable names", {{}, {}, {"/m/[2J", "relative", many[0]}},
         {{}, {}, {"/m/�[2J", many[0]}}},
        {"more than the cap", {{}, {}, many},
         {{}, {}, std::vector<std::string>(many.begin(), many.begin() + kMaxUnansweredDrives)}},
    };
    for (const Case& c : cases) {
        const Encoded e = encode_response(c.sent);
        auto back = decode_response(e.kind, e.payload);
        ASSERT_TRUE(back.ok()) << c.what << ": " << wire_error_text(back.error());
        EXPECT_EQ(std::get<response::Found>(*back), c.read) << c.what;
    }
    // None refused: the bytes of a reply that names only drives that did not answer.
    EXPECT_EQ(encode_response(response::Found{{"/a"}, {"/b"}, {}}).payload, found_payload({"/a"}, 1, {"/b"}));
    EXPECT_EQ(encode_response(response::Found{{"/a"}, {}, {"/r"}}).payload,
              with_refused(found_payload({"/a"}, 0), 1, {"/r"}));

    std::vector<std::string> too_many(kMaxUnansweredDrives + 1, "/r");
    const std::vector<FoundVerdict> hostile = {
        {"the cap of names", with_refused(found_payload({}, 0), kMaxUnansweredDrives, std::vector<std::string>(kMaxUnansweredDrives, "/r")), nullptr},
        {"one name past the cap", with_refused(found_payload({}, 0), kMaxUnansweredDrives + 1, too_many), "bad count"},
        {"a count of four billion", with_refused(found_payload({}, 1, {"/b"}), 0xFFFFFFFFu, {"/r"}), "bad count"},
        {"an escape sequence", with_refused(found_payload({}, 0), 1, {"/r]0;owned"}), "bad drive name"},
        {"a relative name", with_refused(found_payload({}, 0), 2, {"/ok", "r"}), "bad drive name"},
        {"a byte after the names", concat({with_refused(found_payload({}, 0), 1, {"/r"}), {0}}), "truncated message"},
        {"five more not named", concat({with_refused(found_payload({}, 1, {"/b"}), 0, {}), {5, 0, 0, 0}}), nullptr},
        {"none more, written", concat({with_refused(found_payload({}, 1, {"/b"}), 0, {}), {0, 0, 0, 0}}), "bad count"},
        {"a byte after the count begins the drives not looked at",
         concat({with_refused(found_payload({}, 1, {"/b"}), 0, {}), {5, 0, 0, 0, 0}}), "truncated message"},
        {"a count cut short", concat({found_payload({"/a"}, 0), {1, 0}}), "truncated message"},
    };
    expect_found_verdicts(hostile);
}

TEST(Messages, FoundNamesTheDrivesLeftOut) {
    const response::Found both{{"/home/u/Drive A/quokka.txt"}, {"/home/u/Drive B", "/media/u/日本語 disk"}};
    const Encoded e = encode_response(both);
    auto back = decode_response(e.kind, e.payload);
    ASSERT_TRUE(back.ok()) << wire_error_text(back.error());
    EXPECT_EQ(std::get<response::Found>(*back), both);

    // Nothing left out: the reply an older helper writes, byte for byte, and it reads as none.
    const Encoded plain = encode_response(response::Found{{"/a", "/b"}, {}});
    EXPECT_EQ(plain.payload, found_payload({"/a", "/b"}));
    auto old = decode_response(kResponseFound, found_payload({"/a"}));
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(std::get<response::Found>(*old), (response::Found{{"/a"}, {}}));
    // No paths, one drive left out.
    auto only = decode_response(kResponseFound, found_payload({}, 1, {"/home/u/Drive B"}));
    ASSERT_TRUE(only.ok());
    EXPECT_EQ(std::get<response::Found>(*only).not_answering, std::vector<std::string>{"/home/u/Drive B"});
}

// Drives whose look or index build had no place in time are named apart from those that did not
// answer, after everything an older reply carries: a reply without them reads as before.
TEST(Messages, FoundNamesTheDrivesNotLookedAtApart) {
    std::vector<std::string> many;
    for (std::uint32_t i = 0; i < kMaxUnansweredDrives + 2; ++i) many.push_back("/mnt/q" + std::to_string(i));
    const auto found = [](std::vector<std::string> silent, std::uint32_t more, std::vector<std::string> unlooked,
                          std::uint32_t more_unlooked = 0) {
        response::Found f{{"/p"}, std::move(silent), {}, more};
        f.not_looked_at = std::move(unlooked);
        f.more_not_looked_at = more_unlooked;
        return f;
    };
    struct Case {
        const char* what;
        response::Found sent;
        response::Found read;
    };
    const Case cases[] = {
        {"only not looked at", found({}, 0, {"/home/t7/h", "/media/u/日本語"}),
         found({}, 0, {"/home/t7/h", "/media/u/日本語"})},
        {"beside drives not answering", found({"/home/t7/m2"}, 3, {"/home/t7/h"}),
         found({"/home/t7/m2"}, 3, {"/home/t7/h"})},
        {"past the cap, counted apart", found({"/s"}, 0, many),
         found({"/s"}, 0, std::vector<std::string>(many.begin(), many.begin() + kMaxUnansweredDrives), 2)},
        {"unsendable names counted", found({}, 0, {"relative", "/ok"}, 4), found({}, 0, {"/ok"}, 5)},
    };
    for (const Case& c : cases) {
        const Encoded e = encode_response(c.sent);
        auto back = decode_response(e.kind, e.payload);
        ASSERT_TRUE(back.ok()) << c.what << ": " << wire_error_text(back.error());
        EXPECT_EQ(std::get<response::Found>(*back), c.read) << c.what;
    }
    // The bytes: the older reply's blocks, its count written as zero, then the names.
    EXPECT_EQ(encode_response(found({}, 0, {"/h"})).payload,
              concat({with_refused(found_payload({"/p"}, 0), 0, {}), {0, 0, 0, 0}, found_payload({"/h"})}));

    const Bytes older = with_refused(found_payload({}, 1, {"/b"}), 0, {});
    const auto count = [](std::uint32_t n) { return Bytes{static_cast<std::uint8_t>(n), 0, 0, 0}; };
    const std::vector<FoundVerdict> verdicts = {
        {"none more, then one not looked at", concat({older, count(0), found_payload({"/h"})}), nullptr},
        {"an empty list of them written", concat({older, count(0), count(0)}), "bad count"},
        {"an empty list beside more unnamed", concat({older, count(0), count(0), count(2)}), nullptr},
        {"none more unnamed, written", concat({older, count(0), found_payload({"/h"}), count(0)}), "bad count"},
        {"a byte after their count", concat({older, count(0), found_payload({"/h"}), count(1), {0}}),
         "trailing bytes"},
        {"one name past the cap", concat({older, count(0), found_payload(std::vector<std::string>(kMaxUnansweredDrives + 1, "/h"))}),
         "bad count"},
        {"an escape sequence", concat({older, count(0), found_payload({"/h\x1b[2J"})}), "bad drive name"},
        {"a relative name", concat({older, count(0), found_payload({"h"})}), "bad drive name"},
    };
    expect_found_verdicts(verdicts);
}

TEST(Messages, FoundWriterKeepsItsDriveNamesReadable) {
    // Control characters come out as U+FFFD, so the drive is still named; what cannot be a mount
    // point's name, or would be too long, is not sent; past the cap, the first are.
    std::vector<std::string> many;
    for (std::uint32_t i = 0; i < kMaxUnansweredDrives + 5; ++i) many.push_back("/mnt/d" + std::to_string(i));
    const std::string longest = "/" + std::string(kMaxDriveNameBytes - 1, 'x');
    struct Case {
        const char* what;
        std::vector<std::string> sent;
        std::vector<std::string> read;
    };
    const Case cases[] = {
        {"escape and newline", {"/home/u/\x1b[2Jx\nB"}, {"/home/u/\uFFFD[2Jx\uFFFDB"}},
        {"tab, DEL and C1", {"/m/\t\x7F\xC2\x85z"}, {"/m/\uFFFD\uFFFD\uFFFDz"}},
        {"NUL inside", {std::string("/m/a\0b", 6)}, {"/m/a\uFFFDb"}},
        {"relative, empty, not UTF-8 or too long dropped",
         {"relative", "", "/m/\xC3\x28", longest + "y", longest, "/ok"},
         {longest, "/ok"}},
        {"a control character past the longest", {longest.substr(0, kMaxDriveNameBytes - 1) + "\x01"}, {}},
        {"more than the cap", many, std::vector<std::string>(many.begin(), many.begin() + kMaxUnansweredDrives)},
    };
    for (const Case& c : cases) {
        const Encoded e = encode_response(response::Found{{"/p"}, c.sent});
        auto back = decode_response(e.kind, e.payload);
        ASSERT_TRUE(back.ok()) << c.what << ": " << wire_error_text(back.error());
        EXPECT_EQ(std::get<response::Found>(*back).not_answering, c.read) << c.what;
        // Every drive left unnamed is counted, so none is left out without a word.
        EXPECT_EQ(std::get<response::Found>(*back).more_not_answering, c.sent.size() - c.read.size()) << c.what;
        EXPECT_EQ(std::get<response::Found>(*back).paths, std::vector<std::string>{"/p"}) << c.what;
    }
}

TEST(Messages, HostileFoundDriveNamesDoNotDecode) {
    std::vector<std::string> too_many(kMaxUnansweredDrives + 1, "/m");
    std::vector<std::string> at_cap(kMaxUnansweredDrives, "/m");
    const std::string over_long = "/" + std::string(kMaxDriveNameBytes, 'x');
    const std::vector<FoundVerdict> cases = {
        {"the cap of names", found_payload({}, kMaxUnansweredDrives, at_cap), nullptr},
        {"one name past the cap", found_payload({}, kMaxUnansweredDrives + 1, too_many), "bad count"},
        {"a count of four billion", found_payload({"/a"}, 0xFFFFFFFFu, {"/m"}), "bad count"},
        {"a count past the bytes", found_payload({}, 3, {"/m"}), "bad count"},
        {"a name one byte too long", found_payload({}, 1, {over_long}), "bad drive name"},
        {"the longest name", found_payload({}, 1, {over_long.substr(0, kMaxDriveNameBytes)}), nullptr},
        {"an escape sequence", found_payload({}, 1, {"/home/u/\x1b]0;owned\x07"}), "bad drive name"},
        {"a newline", found_payload({"/a"}, 2, {"/ok", "/m\nnext"}), "bad drive name"},
        {"NUL", found_payload({}, 1, {std::string("/m\0", 3)}), "bad drive name"},
        {"DEL", found_payload({}, 1, {"/m\x7F"}), "bad drive name"},
        {"a C1 control", found_payload({}, 1, {"/m\xC2\x9B"}), "bad drive name"},
        {"U+00A0 is no control", found_payload({}, 1, {"/m\xC2\xA0"}), nullptr},
        {"a relative name", found_payload({}, 1, {"m"}), "bad drive name"},
        {"an empty name", found_payload({}, 1, {""}), "bad drive name"},
        {"not UTF-8", found_payload({}, 1, {"/m\xC3\x28"}), "bad text"},
        {"a byte after the names begins a count", concat({found_payload({}, 1, {"/m"}), {0}}), "truncated message"},
        {"a count cut short", concat({found_payload({"/a"}), {1, 0}}), "truncated message"},
    };
    expect_found_verdicts(cases);
}

TEST(Messages, SearchScopeFollowsItsFlag) {
    struct Case {
        std::uint8_t flag;
        std::string_view sent;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {0, "ignored", std::nullopt},
        {0, "", std::nullopt},
        {1, "/mnt/c", "/mnt/c"},
        {2, "/mnt/d", "/mnt/d"},
        {1, "", ""},
    };
    for (const Case& c : cases) {
        const Bytes payload = concat({text("q"), {c.flag}, text(c.sent), {9, 0, 0, 0}});
        auto r = decode_request_payload(kRequestSearch, payload);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(std::get<request::Search>(*r).scope, c.want) << int(c.flag);
        EXPECT_EQ(std::get<request::Search>(*r).limit, 9u);
    }
}

scan::RawFolder chain(std::size_t levels_below_top) {
    scan::RawFolder top;
    top.name = "top";
    scan::RawFolder* at = &top;
    for (std::size_t i = 0; i < levels_below_top; ++i) {
        at->folders.emplace_back();
        at = &at->folders.back();
        at->name = "d";
    }
    return top;
}

TEST(TreeWire, AcceptsFourThousandNinetySixLevelsBelowTheTop) {
    for (std::size_t levels : {std::size_t{4096}, std::size_t{4097}, std::size_t{100000}}) {
        const Encoded e = encode_response(response::Tree{chain(levels)});
        auto back = decode_response(e.kind, e.payload);
        if (levels <= kMaxTreeDepth) {
            ASSERT_TRUE(back.ok()) << levels;
            EXPECT_EQ(std::get<response::Tree>(*back).folder, chain(levels));
        } else {
            ASSERT_FALSE(back.ok()) << levels;
            EXPECT_EQ(wire_error_text(back.error()), "tree too deep");
        }
    }
}

TEST(TreeWire, NestedCountsCannotClaimTheSameBytesTwice) {
    // Each folder announces as many subfolders as the rest of the payload could hold on its
    // own; together they promise far more than is there.
    PayloadWriter out;
    const std::uint32_t count = 1000;
    const std::size_t levels = 200;
    for (std::size_t i = 0; i < levels; ++i) {
        out.text("");
        out.u64(0);
        out.u64(0);
        out.u64(0);
        out.u64(0);
        out.u8(0);
        out.u32(0);
        out.u32(count);
    }
    out.bytes().resize(out.bytes().size() + count * kMinFolderBytes, 0);
    PayloadCursor in(out.bytes());
    auto tree = decode_tree_node(in);
    ASSERT_FALSE(tree.ok());
    EXPECT_EQ(wire_error_text(tree.error()), "bad count");
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
    for (std::string_view good : {"", "plain", "Größe", "日本語", "😀", "\xF4\x8F\xBF\xBF", "\xEE\x80\x80"})
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    for (std::string_view bad : {"\x80", "\xC0\xAF", "\xC1\xBF", "\xE0\x80\xAF", "\xED\xBF\xBF", "\xF0\x80\x80\x80",
                                 "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "\xE6\x97", "a\xC3"})
        EXPECT_FALSE(is_valid_utf8(bad));
}

}  // namespace
}  // namespace brisklet::fastmode

namespace brisklet::fastmode {
namespace {

// The fuzzing seeds are frames as the two ends write them; each decodes on its side.
TEST(Messages, SeedFramesDecode) {
    struct Case {
        const char* file;
        bool requests;
        std::size_t frames;
    };
    for (const Case c : {Case{"requests.bin", true, 4}, Case{"scan-replies.bin", false, 3},
                         Case{"search-replies.bin", false, 2}, Case{"search-not-looked-at.bin", false, 2}}) {
        std::ifstream in(std::string(BRISKLET_SOURCE_DIR) + "/tests/fixtures/fastmode/" + c.file, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << c.file;
        std::size_t frames = 0, at = 0;
        while (at < bytes.size()) {
            std::uint32_t length;
            std::memcpy(&length, &bytes[at], 4);
            const std::uint8_t kind = bytes[at + 8];
            const std::span<const std::uint8_t> payload(&bytes[at + 9], length - 5);
            const bool ok = c.requests ? decode_request_payload(kind, payload).ok() : decode_response(kind, payload).ok();
            EXPECT_TRUE(ok) << c.file << " frame " << frames;
            at += 4 + length;
            ++frames;
        }
        EXPECT_EQ(frames, c.frames) << c.file;
    }
}

}  // namespace
}  // namespace brisklet::fastmode
