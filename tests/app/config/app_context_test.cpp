/*
 * Checks the configuration that build_context derives from the embedded assets: the declared
 * windows and their sizes and flags, the app identity and version, the content security policy,
 * the permission table, and strict version parsing. Each test reads a fixed value, so changing a
 * window, a directive or a permission means updating the matching expectation here.
 */
#include "app/config/app_context.h"

#include <gtest/gtest.h>

using namespace brisklet::config;

TEST(AppContext, DeclaresTheMainWindowNotCreatedAtStart) {
    const AssetTable assets(embedded_assets());
    const auto context = build_context(assets);
    ASSERT_TRUE(context.ok());
    ASSERT_FALSE(context->windows.empty());
    EXPECT_EQ(context->windows.front().label, "main");
    // No declared window is created at start, only on demand, and main must come first.
    for (const WindowEntry& entry : context->windows) EXPECT_FALSE(entry.create_at_start) << entry.label;
    const WindowEntry* main = context->window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->page, "index.html");
    EXPECT_EQ(main->title, "Brisklet");
    EXPECT_EQ(main->width, 880);
    EXPECT_EQ(main->height, 620);
    EXPECT_EQ(main->min_width, 520);
    EXPECT_EQ(main->min_height, 420);
    EXPECT_FALSE(main->create_at_start);
    const WindowEntry* quick = context->window("quick");
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->page, "quick.html");
    EXPECT_EQ(quick->title, "Brisklet");
    EXPECT_EQ(quick->width, 720);
    EXPECT_EQ(quick->height, 64);
    EXPECT_FALSE(quick->decorations);
    EXPECT_TRUE(quick->transparent);
    EXPECT_TRUE(quick->skip_taskbar);
    EXPECT_TRUE(quick->always_on_top);
    EXPECT_FALSE(quick->visible) << "built hidden; the shortcut shows it";
    EXPECT_EQ(context->identity.identifier, "com.brisklet.desktop");
    // The fields are major, minor, patch, prerelease and build metadata, as the parse test below
    // shows: "1.2.3-rc.1+b5" gives {1, 2, 3, "rc.1", "b5"}.
    EXPECT_EQ(context->identity.parsed_version, (SemanticVersion{0, 3, 0, "", ""}));
    EXPECT_TRUE(assets.contains("/index.html")) << "the front end always has its main page";
    EXPECT_FALSE(tray_icon_png().empty());
}

TEST(AppContext, PolicyHasSixDirectivesInOrder) {
    const std::string csp = content_security_policy();
    // The exact length pins the whole policy string, so any added or changed source fails here
    // even where the checks below still pass.
    EXPECT_EQ(csp.size(), 352u);
    EXPECT_EQ(csp.substr(0, 20), "default-src 'self'; ");
    EXPECT_NE(csp.find("; frame-src 'none'; "), std::string::npos) << "no page frames a file";
    // Media, pictures and whole large files also from the loopback media server, which needs its
    // token in the path.
    EXPECT_NE(csp.find("; media-src asset: http://asset.localhost http://127.0.0.1:*; "), std::string::npos);
    // Finding the loopback source right before "media-src" shows that img-src comes just before it
    // and ends with that source.
    EXPECT_NE(csp.find(" http://127.0.0.1:*; media-src "), std::string::npos) << "img-src";
    EXPECT_EQ(csp.substr(csp.size() - 19), " http://127.0.0.1:*") << "connect-src";
    // With no script-src directive, scripts fall back to default-src 'self'.
    EXPECT_EQ(csp.find("script-src"), std::string::npos) << "scripts only from the pages' own origin";
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

TEST(Permissions, NinetyFiveOperationsForTheFourWindowPatterns) {
    const PermissionTable table = default_permissions();
    // The nine per-area counts below add up to 95 (8+4+5+22+8+1+12+4+31), so no operation sits
    // outside these areas.
    EXPECT_EQ(table.allowed.size(), 95u);
    struct Count {
        const char* area;
        std::size_t n;
    };
    for (const Count c : {Count{"app", 8}, {"event", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                          {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 31}})
        EXPECT_EQ(table.count_in(c.area), c.n) << c.area;

    struct Case {
        const char* label;
        bool listens;
    };
    // Matching is exact and case-sensitive: "break-" needs a suffix, so "break" is refused, "Main"
    // is refused, and so is an empty label.
    const Case cases[] = {{"main", true}, {"quick", true}, {"peek", true}, {"break-0", true},
                          {"break-12", true}, {"break", false}, {"Main", false}, {"other", false}, {"", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(table.allows(c.label, "event", "listen"), c.listens) << c.label;
        EXPECT_EQ(table.allows(c.label, "window", "set_theme"), c.listens) << c.label;
    }
    // No window may register global shortcuts.
    for (const char* label : {"main", "quick", "break-1"})
        EXPECT_FALSE(table.allows(label, "global_shortcut", "register")) << label;
}

TEST(SemanticVersion, ParsesStrictly) {
    EXPECT_EQ(parse_semantic_version("1.2.3-rc.1+b5"), (SemanticVersion{1, 2, 3, "rc.1", "b5"}));
    // All three numbers are required, without leading zeros, and a "-" or "+" must be followed by
    // text.
    for (const char* bad : {"", "1.2", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1..3"})
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
}
