/*
 * Tests for the shell's page bridge: requests arriving from a page as JSON, the replies and
 * scripts sent back into it, keyboard accelerators, the per-window scope of files a page may load,
 * and the verdicts on where a window may navigate and what a frame may show. The AssetScope tests
 * follow the order the shell needs: admit a file for a window name, resolve a request path to that
 * admission, then open_admitted to check that the file there is still the one admitted. Admissions
 * are kept per window name and dropped with end. Tests that make files work in a fresh mkdtemp
 * directory and remove it when they finish.
 */
#include "app/shell/bridge_protocol.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/shell/asset_scope.h"
#include "base/text.h"
#include "core/page_path.h"

using namespace brisklet;
using namespace brisklet::shell;

TEST(BridgeRequest, ReadsOnlyWellFormedRequests) {
    // The args object is kept as parsed JSON and compared by value, so its key order in the text
    // does not matter.
    const auto invoke = parse_bridge_request(R"({"id":3,"kind":"invoke","command":"list_modules","args":{"a":1}})");
    ASSERT_TRUE(invoke.has_value());
    EXPECT_EQ(invoke->id, 3u);
    EXPECT_EQ(invoke->command, "list_modules");
    EXPECT_EQ(invoke->args, (Json{{"a", 1}}));

    const auto listen = parse_bridge_request(R"({"id":4,"kind":"listen","event":"module-event"})");
    ASSERT_TRUE(listen.has_value());
    EXPECT_EQ(listen->kind, BridgeRequest::Kind::listen);

    // A null theme is accepted and read as an empty optional; a string such as "blue" is refused
    // further down.
    const auto theme = parse_bridge_request(R"({"id":5,"kind":"set_theme","theme":null})");
    ASSERT_TRUE(theme.has_value());
    EXPECT_FALSE(theme->theme.has_value());

    const auto destroy = parse_bridge_request(R"({"id":6,"kind":"destroy_window"})");
    ASSERT_TRUE(destroy.has_value());
    EXPECT_EQ(destroy->kind, BridgeRequest::Kind::destroy_window);

    // Each bad text breaks one rule the good ones keep: not an object, no id or kind, an id that
    // is negative or fractional, invoke without a command or with array args, listen without an
    // event, a theme that is neither null nor accepted, or an unknown kind.
    for (const char* bad : {"", "[]", "{}", R"({"id":-1,"kind":"invoke","command":"x"})",
                            R"({"id":1,"kind":"invoke"})", R"({"id":1,"kind":"invoke","command":"x","args":[1]})",
                            R"({"id":1,"kind":"listen"})", R"({"id":1,"kind":"set_theme","theme":"blue"})",
                            R"({"id":1,"kind":"exec","command":"x"})", R"({"id":1.5,"kind":"listen","event":"e"})"})
        EXPECT_FALSE(parse_bridge_request(bad).has_value()) << bad;
}

TEST(BridgeRequest, OnlyOurOwnPagesAreTrusted) {
    struct Case {
        const char* uri;
        bool ours;
    };
    // The host must be exactly localhost and a path must follow, so a longer host beginning with
    // localhost, or no slash after the host, is refused, as is every other scheme, including the
    // asset scheme on the same host.
    const Case cases[] = {{"brisklet://localhost/index.html", true},
                          {"brisklet://localhost/", true},
                          {"brisklet://localhost.evil/index.html", false},
                          {"brisklet://localhost", false},
                          {"asset://localhost/%2Ftmp%2Fa.html", false},
                          {"https://localhost/index.html", false},
                          {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_own_page_uri(c.uri), c.ours) << c.uri;
}

TEST(BridgeReply, CarriesTheIdAndEitherValueOrError) {
    // Both sides go through Json::parse, so only the fields count here, not their order or
    // spacing; a failed reply carries "error" where a good one carries "value".
    EXPECT_EQ(Json::parse(bridge_reply(9, true, Json{{"k", 1}})), (Json{{"id", 9}, {"ok", true}, {"value", {{"k", 1}}}}));
    EXPECT_EQ(Json::parse(bridge_reply(9, false, "no")), (Json{{"id", 9}, {"ok", false}, {"error", "no"}}));
}

TEST(BridgeReply, WritesAnOrderedValueAsItStandsAndReplacesStrayBytes) {
    OrderedJson value = OrderedJson::object();
    value["z"] = 1.5;
    // "\xff" is not valid UTF-8, and 18446744073709551615 is the largest unsigned 64-bit value,
    // which a double could not hold exactly.
    value["a"] = OrderedJson::array({"\xff", "\u00e9\u2028", 18446744073709551615u, -3});
    // The exact text is checked: keys stay in insertion order (z before a), the stray byte becomes
    // U+FFFD (EF BF BD), U+2028 passes through raw, and the large integer is written in full.
    EXPECT_EQ(bridge_reply(7, true, value),
              "{\"id\":7,\"ok\":true,\"value\":{\"z\":1.5,\"a\":[\"\xef\xbf\xbd\",\"\u00e9\u2028\",18446744073709551615,-3]}}");
}

TEST(EventDelivery, IsOneScriptStringLiteralWhateverThePayload) {
    // The payload holds a closing script tag, U+2028 and both quote kinds, so the checks show it
    // cannot end the string literal or the line early.
    const std::string script = event_delivery_script("module-event", Json{{"t", "</script>\u2028\"'"}});
    EXPECT_EQ(script.find('\n'), std::string::npos);
    EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << "U+2028 is escaped";
    // rfind with position 0 can only match at the start, so this checks that the script begins
    // with the guarded emit call.
    EXPECT_EQ(script.rfind("window.__briskletRelay && window.__briskletRelay.emit(\"", 0), 0u);
}

TEST(MediaServerScript, NamesTheBaseOrWhyThereIsNoneAsOneStatement) {
    // A base URL becomes one assignment of a quoted string, ending with a newline.
    EXPECT_EQ(media_server_script(std::string("http://127.0.0.1:4321/0a1b/")),
              "window.__briskletMediaBase = \"http://127.0.0.1:4321/0a1b/\";\n");
    const std::string failed = media_server_script(
        Message("error.window.create").with("detail", "cannot bind \"127.0.0.1\"\n</script>\u2028"));
    EXPECT_EQ(failed, "window.__briskletMediaFailure = \"cannot bind \\\"127.0.0.1\\\"\\n</script>\\u2028\";\n");
    // A message with no detail still yields an assignment, of the empty string.
    EXPECT_EQ(media_server_script(Message("error.window.create")), "window.__briskletMediaFailure = \"\";\n");
}

TEST(BridgeScripts, TheProgramCarriesBothAndAnEmptyTableNone) {
    // The table built from the embedded assets is the one the program ships, so this checks the
    // real scripts.
    const config::AssetTable program(config::embedded_assets());
    const auto scripts = read_bridge_scripts(program);
    ASSERT_TRUE(scripts.ok()) << scripts.error().debug();
    // What the shell relies on: the page bridge's name, the relay's entry and the message channel.
    EXPECT_NE(scripts.value().page.find("__brisklet"), std::string::npos);
    EXPECT_NE(scripts.value().relay.find("__briskletRelay"), std::string::npos);
    EXPECT_NE(scripts.value().relay.find("messageHandlers.brisklet"), std::string::npos);
    // Both scripts are injected as classic scripts, where a module import would fail, so neither
    // may contain "import ".
    for (const auto& script : {scripts.value().page, scripts.value().relay})
        EXPECT_EQ(script.find("import "), std::string::npos) << "injected as a classic script";

    const std::vector<config::EmbeddedAsset> none;
    // An empty table has neither script and fails with the window creation error key.
    const auto missing = read_bridge_scripts(config::AssetTable(none));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().key(), "error.window.create");
}

TEST(Shortcut, AcceleratorsBecomeKeybinderStrings) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"Control+Alt+Space", "<Ctrl><Alt>space"}, {"Alt+Shift+Space", "<Alt><Shift>space"},
                          {"Alt+Space", "<Alt>space"}, {"Control+K", "<Ctrl>k"}};
    // Each modifier becomes its bracketed name, Control shortened to Ctrl, and the key is written
    // in lower case.
    for (const auto& c : cases) EXPECT_EQ(keybinder_accelerator(c.in), std::optional<std::string>(c.out)) << c.in;
    // Refused: no text, an unknown modifier, a modifier with no key, and Tab as the key.
    for (const char* bad : {"", "Hyper+Space", "Alt+", "Alt+Tab"}) EXPECT_FALSE(keybinder_accelerator(bad).has_value()) << bad;
}

TEST(KeyMenu, OnlyABareAltOrF10IsHeldBack) {
    // The key values are X keysyms for F10 and left Alt; the modifier values are the Shift,
    // Control and Mod1 mask bits.
    constexpr unsigned kF10 = 0xffc7, kAltL = 0xffe9, kSpace = 0x20, kShift = 1, kControl = 4, kMod1 = 8;
    EXPECT_TRUE(is_bare_keymenu_key(kF10, 0));
    EXPECT_TRUE(is_bare_keymenu_key(kAltL, 0));
    // Mod1 alone does not count against bareness, so Alt+F10 is held back, while Shift or Control
    // with F10 let it through.
    EXPECT_TRUE(is_bare_keymenu_key(kF10, kMod1));
    EXPECT_FALSE(is_bare_keymenu_key(kF10, kShift));
    EXPECT_FALSE(is_bare_keymenu_key(kF10, kControl));
    EXPECT_FALSE(is_bare_keymenu_key(kSpace, kMod1)) << "Alt+Space still opens the window menu";
}

TEST(AssetScope, ServesOnlyAdmittedFilesWhateverTheSpelling) {
    char dir_pattern[] = "/tmp/brisklet-scope-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_pattern);
    const auto admitted = dir / "shown.pdf";
    const auto beside = dir / "other.pdf";
    // Opening for writing and closing at once leaves an empty file.
    for (const auto& p : {admitted, beside}) std::fclose(std::fopen(p.c_str(), "w"));
    std::filesystem::create_symlink(beside, dir / "link.pdf");

    AssetScope scope;
    const auto served = [&](const std::string& request) -> std::optional<std::filesystem::path> {
        const auto file = scope.resolve("main", request);
        if (!file) return std::nullopt;
        return file->path;
    };
    EXPECT_FALSE(served("/" + admitted.string())) << "nothing is served before admission";
    ASSERT_TRUE(scope.admit("main", admitted).ok());
    // Admission takes only an absolute path to a regular file; relative paths, folders, missing
    // files and links are refused.
    EXPECT_FALSE(scope.admit("main", "relative.pdf").ok());
    EXPECT_FALSE(scope.admit("main", dir).ok()) << "a folder is never admitted";
    const Status missing = scope.admit("main", dir / "missing.pdf");
    ASSERT_FALSE(missing.ok());
    // A file deleted since it was found: its number picks the sentence the person reads first.
    EXPECT_EQ(*missing.error().param("detail"), "No such file or directory (os error 2)");
    const Status no_folder = scope.admit("main", dir / "no folder" / "a.pdf");
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(*no_folder.error().param("detail"), "No such file or directory (os error 2)");
    EXPECT_FALSE(scope.admit("main", dir / "link.pdf").ok()) << "a link is never admitted";

    // The leading slash of the file's path arrives encoded as %2F after the request's own slash,
    // and resolve decodes it.
    const std::string encoded = "/" + std::string("%2F") + admitted.string().substr(1);
    EXPECT_EQ(served(encoded), admitted);
    // A "." step is normalized away, but a ".." step is refused below even though it names a real
    // file in the folder.
    EXPECT_EQ(served("/" + (dir / "." / "shown.pdf").string()), admitted);
    EXPECT_FALSE(served("/" + beside.string()));
    EXPECT_FALSE(served("/" + (dir / "link.pdf").string()));
    EXPECT_FALSE(served("/" + (dir / "x" / ".." / "other.pdf").string()));
    // A request path without its leading slash names nothing.
    EXPECT_FALSE(served("shown.pdf"));

    // A name that is not UTF-8 reaches the page as a page path, which the page's URL carries back.
    const auto latin1 = dir / "r\xe9sum\xe9.pdf";
    std::fclose(std::fopen(latin1.c_str(), "w"));
    ASSERT_TRUE(scope.admit("main", latin1).ok());
    // The page path is percent-encoded with "/" kept, as a page URL would carry it, and resolves
    // back to the raw-byte name.
    EXPECT_EQ(served("/" + percent_encode(page_path(latin1.native()), "/")), latin1);

    // Through a linked folder the file is admitted where it really is, under both names.
    std::filesystem::create_directory_symlink(dir, dir.string() + "-alias");
    const std::filesystem::path through_alias = dir.string() + "-alias/other.pdf";
    ASSERT_TRUE(scope.admit("main", through_alias).ok());
    // The file resolves under the alias to the real path it was admitted at.
    EXPECT_EQ(served("/" + through_alias.string()), beside);
    // The alias sits beside the folder, not in it, so it is removed by itself before the folder.
    std::filesystem::remove(dir.string() + "-alias");
    std::filesystem::remove_all(dir);
}

// Admissions are keyed by window name: each window resolves only its own, an empty name resolves
// nothing, and end drops one window's admissions only.
TEST(AssetScope, AdmissionsBelongToTheirWindowAndEndWithIt) {
    char dir_pattern[] = "/tmp/brisklet-scope-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_pattern);
    const auto first = dir / "first.txt", second = dir / "second.txt";
    for (const auto& p : {first, second}) std::fclose(std::fopen(p.c_str(), "w"));

    AssetScope scope;
    ASSERT_TRUE(scope.admit("main", first).ok());
    ASSERT_TRUE(scope.admit("peek", second).ok());
    EXPECT_TRUE(scope.resolve("main", "/" + first.string()));
    EXPECT_FALSE(scope.resolve("peek", "/" + first.string())) << "admitted for another window";
    EXPECT_FALSE(scope.resolve("", "/" + first.string())) << "a view that is no window of ours";
    EXPECT_FALSE(scope.resolve("main", "/" + second.string()));

    scope.end("main");
    EXPECT_FALSE(scope.resolve("main", "/" + first.string())) << "a later search replaces the earlier one's files";
    EXPECT_TRUE(scope.resolve("peek", "/" + second.string())) << "other windows keep theirs";
    scope.end("peek");
    EXPECT_FALSE(scope.resolve("peek", "/" + second.string()));
    std::filesystem::remove_all(dir);
}

// A file admitted when it was shown is served only while it is still that file: whatever was put
// in its place since (a link to a page, another file, a fifo, other bytes written into it) is
// refused, and nothing is followed.
TEST(AssetScope, AFileReplacedSinceItWasAdmittedIsRefused) {
    char dir_pattern[] = "/tmp/brisklet-scope-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_pattern);
    const auto write = [](const std::filesystem::path& p, const char* text) {
        std::FILE* f = std::fopen(p.c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
    };
    const auto page = dir / "page.html";
    write(page, "<script>fetch('http://127.0.0.1:1/')</script>");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> replace;
        // The key of the error expected from open_admitted, or null when opening must succeed.
        const char* refusal;  // none: still served
    };
    const Case cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, nullptr},
        {"rewritten in place", [&](const std::filesystem::path& p) { write(p, "new words"); }, "error.asset.changed"},
        // A later tick of the system's coarse clock, which stamps the change.
        {"rewritten in place to the same size", [&](const std::filesystem::path& p) {
             // Both contents are eight bytes, so size alone cannot tell them apart; the wait lets
             // the change time move by at least one clock tick.
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             write(p, "%PDF-1.7");
         }, "error.asset.changed"},
        {"a link to a page", [&](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             std::filesystem::create_symlink(page, p);
         }, "error.asset.changed"},
        {"another file", [&](const std::filesystem::path& p) {
             write(dir / "new", "other");
             std::filesystem::rename(dir / "new", p);
         }, "error.asset.changed"},
        {"a fifo", [](const std::filesystem::path& p) {
             std::filesystem::remove(p);
             // A fatal assertion inside the lambda ends only the lambda, failing the test.
             ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
         }, "error.asset.changed"},
        {"gone", [](const std::filesystem::path& p) { std::filesystem::remove(p); }, "error.asset.open"},
    };
    for (const Case& c : cases) {
        const auto shown = dir / "report.pdf";
        // The previous case may have left a link to page.html or a fifo here; removing first keeps
        // the write from going through the link or blocking on the fifo.
        std::filesystem::remove(shown);
        write(shown, "%PDF-1.4");
        AssetScope scope;
        ASSERT_TRUE(scope.admit("peek", shown).ok()) << c.name;
        c.replace(shown);
        // Resolving goes by path and still succeeds after the swap; the refusal comes only when
        // the admission is opened.
        const auto file = scope.resolve("peek", "/" + shown.string());
        ASSERT_TRUE(file) << c.name;
        const auto opened = open_admitted(*file);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(opened.ok()) << c.name;
            continue;
        }
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().key(), c.refusal) << c.name;
    }
    std::filesystem::remove_all(dir);
}

// Two changes of a file within its times' resolution may leave the same change time: a file
// admitted within that span of its last change is taken as still changing, until the span passed.
TEST(AssetScope, AChangeWithinTheTimesResolutionIsNotTakenAsSettled) {
    // kS is one second and kTick one four-millisecond clock tick, both in nanoseconds.
    constexpr std::uint64_t kS = 1'000'000'000, kTick = 4'000'000;
    struct Span {
        const char* what;
        std::uint64_t change, modify, want;
    };
    // When both times are whole seconds the span is two seconds plus a tick, 2,004,000,000 ns; if
    // either has a nanosecond part, the span is one tick.
    const Span spans[] = {
        {"whole seconds (ext4 with small inodes, FAT)", 5 * kS, 3 * kS, 2 * kS + kTick},
        {"a change time with its nanoseconds", 5 * kS + 17, 3 * kS, kTick},
        {"a modification time with its nanoseconds", 5 * kS, 3 * kS + 17, kTick},
    };
    for (const auto& c : spans) EXPECT_EQ(change_time_span_ns(c.change, c.modify, kTick), c.want) << c.what;

    struct Settled {
        const char* what;
        std::uint64_t change, span, now;
        bool want;
    };
    const Settled cases[] = {
        {"admitted in the same second", 10 * kS, 2 * kS + kTick, 10 * kS + kS / 2, false},
        {"a second later, within FAT's two", 10 * kS, 2 * kS + kTick, 11 * kS + kS / 2, false},
        {"once the span passed", 10 * kS, 2 * kS + kTick, 12 * kS + kTick, true},
        {"within the clock's tick", 10 * kS + 5, kTick, 10 * kS + 5 + kTick - 1, false},
        {"past the clock's tick", 10 * kS + 5, kTick, 10 * kS + 5 + kTick, true},
        {"a little ahead of this clock", 11 * kS, kTick, 10 * kS, false},
        {"far ahead, from another clock", 10 * kS + kForeignClockAhead + 1, kTick, 10 * kS, true},
    };
    // A change is settled once now reaches change plus span (10 s plus 2.004 s gives true at
    // 12.004 s and false at 11.5 s), and a change time more than kForeignClockAhead ahead of now
    // is also taken as settled.
    for (const auto& c : cases) EXPECT_EQ(change_settled(c.change, c.span, c.now), c.want) << c.what;

    // Admitted again once that span has passed, a real file is settled: waited for, however loaded
    // the machine.
    char dir_pattern[] = "/tmp/brisklet-scope-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_pattern);
    const auto old = dir / "old.txt";
    std::fclose(std::fopen(old.c_str(), "w"));
    AssetScope scope;
    ASSERT_TRUE(scope.admit("peek", old).ok());
    // The file was just created, so its first admission is not settled; each admit recomputes that
    // until the span has passed.
    while (!scope.find("peek", old)->settled) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(scope.admit("peek", old).ok());
    }
    std::filesystem::remove_all(dir);
}

// A window that admits a file only once keeps the file it admitted: another file renamed to its
// path since is not admitted in its place, and opening the admission refuses it.
TEST(AssetScope, AdmittingOnceKeepsTheFileFirstAdmitted) {
    char dir_pattern[] = "/tmp/brisklet-scope-XXXXXX";
    const std::filesystem::path dir = mkdtemp(dir_pattern);
    const auto write = [](const std::filesystem::path& p, const char* text) {
        std::FILE* f = std::fopen(p.c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
    };
    const auto shown = dir / "shown.png", bomb = dir / "bomb.png";
    write(shown, "checked");
    write(bomb, "swapped");
    AssetScope scope;
    ASSERT_TRUE(scope.admit_once("peek", shown).ok());
    // The rename puts another file at the shown path, so the path stays while the file behind it
    // changes.
    std::filesystem::rename(bomb, shown);
    // admit_once on a path the window already holds keeps the earlier admission rather than taking
    // the new file.
    ASSERT_TRUE(scope.admit_once("peek", shown).ok());
    const auto kept = scope.find("peek", shown);
    ASSERT_TRUE(kept);
    const auto opened = open_admitted(*kept);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().key(), "error.asset.changed");
    // Admitting again (not once) takes the file there now.
    ASSERT_TRUE(scope.admit("peek", shown).ok());
    EXPECT_TRUE(open_admitted(*scope.find("peek", shown)).ok());
    EXPECT_FALSE(scope.find("main", shown)) << "admitted for another window";
    std::filesystem::remove_all(dir);
}

TEST(Navigation, WindowsStayOnTheirOwnPages) {
    struct Case {
        std::string_view uri;
        bool person;
        NavigationVerdict want;
    };
    // With person set, web links open outside and are otherwise refused; our own pages and
    // about:blank go on; asset, file, javascript, data, other schemes and other hosts are refused
    // either way.
    constexpr Case kCases[] = {
        {"brisklet://localhost/index.html?x=1", false, NavigationVerdict::go_on},
        {"asset://localhost/%2Ftmp%2Freport.pdf", false, NavigationVerdict::refuse},
        {"asset://localhost/%2Ftmp%2Fpage.html", true, NavigationVerdict::refuse},
        {"about:blank", false, NavigationVerdict::go_on},
        {"https://example.org/", true, NavigationVerdict::open_outside},
        {"http://example.org/", true, NavigationVerdict::open_outside},
        {"https://example.org/", false, NavigationVerdict::refuse},
        {"http://127.0.0.1:8000/", false, NavigationVerdict::refuse},
        {"brisklet://elsewhere/index.html", false, NavigationVerdict::refuse},
        {"file:///etc/passwd", true, NavigationVerdict::refuse},
        {"javascript:alert(1)", true, NavigationVerdict::refuse},
        {"data:text/html,<script>1</script>", true, NavigationVerdict::refuse},
        {"ling://localhost/tabby/form.json", true, NavigationVerdict::refuse},
    };
    for (const Case& c : kCases) EXPECT_EQ(navigation_verdict(c.uri, c.person), c.want) << c.uri;
}

TEST(Navigation, NoFrameShowsAPdfAndTheMainFrameOnlyOurPages) {
    struct Case {
        std::string_view uri, type;
        bool main_frame, shown;
    };
    // A PDF is shown in no frame, whatever the URI and however its type is spelled; an SVG or a
    // web page is refused in the main frame, while plain text and about:blank show in a frame that
    // is not the main one.
    constexpr Case kCases[] = {
        {"brisklet://localhost/peek.html", "text/html", true, true},
        {"brisklet://localhost/peek.html", "application/pdf", true, false},
        {"asset://localhost/%2Ftmp%2Freport.pdf", "application/pdf", false, false},
        {"asset://localhost/%2Ftmp%2Freport.pdf", "application/pdf", true, false},
        {"data:application/pdf;base64,JVBERi0=", "application/pdf", false, false},
        {"asset://localhost/%2Ftmp%2Fa.pdf", "Application/PDF", false, false},
        {"asset://localhost/%2Ftmp%2Fa.pdf", "text/pdf", false, false},
        {"asset://localhost/%2Ftmp%2Fa.pdf", "application/x-pdf", false, false},
        {"asset://localhost/%2Ftmp%2Fa.txt", "text/plain", false, true},
        {"asset://localhost/%2Ftmp%2Fa.svg", "image/svg+xml", true, false},
        {"https://example.org/", "text/html", true, false},
        {"about:blank", "text/html", false, true},
    };
    for (const Case& c : kCases) EXPECT_EQ(answer_shown(c.uri, c.type, c.main_frame), c.shown) << c.uri << " " << c.type;
}
