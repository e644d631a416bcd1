/*
 * Checks the break screens in two ways: through the pure helpers that build the query of
 * break.html, place a window on a monitor and pick the primary monitor, and through on_break_start
 * and on_break_end run against a FakeApp. The fixture builds an app with a pet module and a break
 * reminder and opens its window under the host lock. After each break start it runs the jobs
 * posted to the fake shell, so the checks read the shell's records of floating, closed and open
 * windows and the pet's recorded calls.
 */
#include "app/breaks/break_screens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/reactions.h"
#include "tests/app/support/fake_app.h"

namespace brisklet {
namespace {

using app::breaks::CardSize;
using shell::MonitorInfo;
using shell::Rect;
using testing::FakeApp;

// Work area is the bounds less 40 pixels at the bottom, at scale 1 and not primary unless told:
// {0, 0, 1280, 800} gives {0, 0, 1280, 760}. A test that needs the whole monitor as work area sets
// it afterwards.
MonitorInfo monitor(Rect bounds, double scale = 1, bool primary = false) {
    return MonitorInfo{bounds, Rect{bounds.x, bounds.y, bounds.width, bounds.height - 40}, scale, primary};
}

// A pet module with its form choice, and the mode and stored settings given.
std::unique_ptr<FakeApp> companion_app(const std::string& config) {
    // The pet has an in_pro toggle that is off and a form choice of tabby or fox, with tabby as
    // the default; the given config follows the schema line.
    ModuleManifest pet = testing::manifest("pet.desktop", true);
    pet.toggles = {{"in_pro", "t", false}};
    pet.choices = {{"form", "f", {{"tabby", "t", std::nullopt}, {"fox", "x", std::nullopt}}, "tabby"}};
    return std::make_unique<FakeApp>(std::vector<ModuleManifest>{pet, testing::manifest("reminder.break", true)},
                                     "schema_version = 1\n" + config);
}

// Everything after the first '?'. With no '?', find gives npos, npos + 1 wraps to 0, and the whole
// page comes back.
std::string query_of(const shell::FloatingWindow& w) { return w.page.substr(w.page.find('?') + 1); }

struct Breaks : ::testing::Test {
    std::unique_ptr<FakeApp> fake;

    // Replaces any earlier app, so a test can start over with other settings; the host lock ends
    // with the block.
    void make(const std::string& config) {
        fake = companion_app(config);
        auto lock = fake->app->lock_host();
        fake->app->host().set_window_open(true);
    }
    void SetUp() override { make("mode = \"companion\"\n"); }
    testing::FakeModule& pet() { return fake->module("pet.desktop"); }
    // The shell's posted jobs run after the handler, so work it hands to the main thread is done
    // before the test reads the shell.
    void start_break(Json payload) {
        app::breaks::on_break_start(*fake->app, std::move(payload));
        fake->shell.run_posted();
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& w : fake->shell.floating) out.push_back(w.label);
        return out;
    }
};

// Each field falls back on its own. Null and an empty object give every default. In the fourth
// case each value of the wrong type, case or range (intensity 2, "Focus", -1, "30" as text, 1.5)
// becomes its default. The fifth case shows that text is percent-encoded, so '&', '=', ' ' and '#'
// cannot add parameters, and that seconds 0 is kept. A trailing true appends solid=1.
TEST(BreakQuery, PayloadFieldsAndTheirDefaults) {
    struct Case {
        Json payload;
        std::string ling, lang, want;
    };
    const Case cases[] = {
        {Json::object(), "", "en", "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&ling=&lang=en"},
        {Json(nullptr), "tabby", "ja", "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&ling=tabby&lang=ja"},
        {Json{{"intensity", "strong"}, {"reason", "focus"}, {"seconds", 300}, {"skip_after", 30}, {"sat_minutes", 25}},
         "fox", "zh-CN", "intensity=strong&reason=focus&seconds=300&skip=30&sat=25&ling=fox&lang=zh-CN"},
        {Json{{"intensity", 2}, {"reason", "Focus"}, {"seconds", -1}, {"skip_after", "30"}, {"sat_minutes", 1.5}},
         "", "ko", "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&ling=&lang=ko"},
        {Json{{"intensity", "light&primary=1 #x"}, {"reason", "sitting"}, {"seconds", 0}}, "", "en",
         "intensity=light%26primary%3D1%20%23x&reason=sitting&seconds=0&skip=0&sat=45&ling=&lang=en"},
    };
    for (const Case& c : cases) {
        auto request = app::breaks::read_break_payload(c.payload);
        EXPECT_EQ(app::breaks::break_query(request, c.ling, c.lang), c.want) << c.payload;
    }
    EXPECT_EQ(app::breaks::break_query(app::breaks::read_break_payload(Json::object()), "", "en", true),
              "intensity=medium&reason=sitting&seconds=180&skip=0&sat=45&ling=&lang=en&solid=1");
}

// Any set value other than "0" in either argument gives true, "yes" included; both unset or both
// "0" give false.
TEST(BreakQuery, OpaqueWhereViewsPaintWithoutGpuCompositing) {
    struct Case {
        const char* dmabuf;
        const char* compositing;
        bool want;
    };
    const Case cases[] = {
        {nullptr, nullptr, false}, {"1", nullptr, true}, {nullptr, "1", true},
        {"0", "0", false},         {"yes", "0", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::breaks::views_blend_updates(c.dmabuf, c.compositing), c.want)
            << (c.dmabuf ? c.dmabuf : "unset") << " " << (c.compositing ? c.compositing : "unset");
}

// A card sits 16 in from the right and bottom of the work area, in units divided by the scale, at
// its own size. For a 360 x 148 card on 1280 x 800 that is x = 1280 - 360 - 16 = 904 and y = 800 -
// 148 - 16 = 636; beside a panel the right edge is 64 + 1216 = 1280. With no card, the whole
// bounds divided by the scale are used: 2560 x 1440 at 2 gives 1280 x 720 at x 1280.
TEST(BreakWindowRect, WholeMonitorsAndCornerCards) {
    struct Case {
        const char* what;
        MonitorInfo monitor;
        std::optional<CardSize> card;
        Rect want;
    };
    const Case cases[] = {
        {"card at 150 %", MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.5, true}, CardSize{440, 148},
         {824, 1040 / 1.5 - 164, 440, 148}},
        {"card on 1280 x 800", MonitorInfo{{0, 0, 1280, 800}, {0, 0, 1280, 800}, 1, true}, CardSize{360, 148},
         {904, 636, 360, 148}},
        {"card beside a left panel", MonitorInfo{{0, 0, 1280, 800}, {64, 0, 1216, 760}, 1, true}, CardSize{440, 148},
         {824, 596, 440, 148}},
        {"whole monitor at 200 %", MonitorInfo{{2560, 0, 2560, 1440}, {2560, 0, 2560, 1400}, 2, false}, std::nullopt,
         {1280, 0, 1280, 720}},
        {"whole monitor left of the origin", monitor({-1920, 0, 1920, 1080}), std::nullopt, {-1920, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        Rect got = app::breaks::window_rect(c.monitor, c.card);
        EXPECT_NEAR(got.x, c.want.x, 1e-9) << c.what;
        EXPECT_NEAR(got.y, c.want.y, 1e-9) << c.what;
        EXPECT_EQ(got.width, c.want.width) << c.what;
        EXPECT_EQ(got.height, c.want.height) << c.what;
    }
    // The 150 % case in numbers: 1040 / 1.5 = 693.33, less 148 + 16 gives 529.33.
    EXPECT_NEAR(app::breaks::window_rect(cases[0].monitor, CardSize{440, 148}).y, 529.33, 0.005);
}

// A monitor flagged primary wins wherever it is. Failing that, the monitor whose bounds start at
// 0, 0 is chosen; with neither, or an empty list, nothing.
TEST(BreakPrimaryMonitor, TheDisplaysPrimaryElseTheOneAtTheOrigin) {
    MonitorInfo left = monitor({-1920, 0, 1920, 1080});
    MonitorInfo origin = monitor({0, 0, 1280, 800});
    MonitorInfo right = monitor({1280, 0, 1920, 1080}, 1, true);
    EXPECT_EQ(app::breaks::primary_monitor({left, origin, right}), right);
    right.primary = false;
    EXPECT_EQ(app::breaks::primary_monitor({left, origin, right}), origin);
    EXPECT_EQ(app::breaks::primary_monitor({left, right}), std::nullopt);
    EXPECT_EQ(app::breaks::primary_monitor({}), std::nullopt);
}

// The primary monitor is the middle one, at scale 2. Each monitor gets a window labelled by its
// place in the list, and only the primary window takes focus and carries primary=1. With no stored
// form the ling is tabby.
TEST_F(Breaks, AMediumBreakCoversEveryMonitorAndHidesThePet) {
    fake->shell.monitor_list = {monitor({-1920, 0, 1920, 1080}), monitor({0, 0, 2560, 1440}, 2, true),
                                monitor({1280, 0, 1920, 1080})};
    start_break(Json{{"intensity", "medium"}, {"reason", "sitting"}, {"seconds", 180}, {"skip_after", 0}, {"sat_minutes", 120}});
    EXPECT_EQ(pet().calls.back(), "set_active");
    EXPECT_EQ(pet().last_args, (Json{{"active", false}}));

    ASSERT_EQ(labels(), (std::vector<std::string>{"break-0", "break-1", "break-2"}));
    const auto& w = fake->shell.floating;
    for (std::size_t n = 0; n < 3; ++n) {
        const bool carries = n == 1;
        EXPECT_EQ(w[n].focus, carries) << n;
        EXPECT_EQ(w[n].title, "Brisklet");
        EXPECT_TRUE(w[n].page.starts_with("break.html?intensity=medium&reason=sitting&seconds=180&skip=0&sat=120&ling=tabby&lang="));
        EXPECT_TRUE(w[n].page.ends_with(carries ? "&primary=1" : "&primary=0")) << w[n].page;
    }
    EXPECT_EQ(w[0].rect, (Rect{-1920, 0, 1920, 1080}));
    EXPECT_EQ(w[1].rect, (Rect{0, 0, 1280, 720}));
}

// In pro mode with in_pro off, the pet is already hidden and is left alone. With the work area set
// to the whole monitor, the card lands at 904, 636; it is 360 wide and names no ling, whereas the
// companion card in the next test is 440 wide.
TEST_F(Breaks, ALightBreakWhileTheModeHidesThePetIsAPlainCard) {
    make("mode = \"pro\"\n");
    fake->shell.monitor_list = {monitor({0, 0, 1280, 800}, 1, true)};
    fake->shell.monitor_list[0].work_area = {0, 0, 1280, 800};
    start_break(Json{{"intensity", "light"}});
    EXPECT_TRUE(pet().calls.empty()) << "set_active is not called";
    ASSERT_EQ(labels(), (std::vector<std::string>{"break-card"}));
    const auto& card = fake->shell.floating[0];
    EXPECT_FALSE(card.focus);
    EXPECT_EQ(card.rect, (Rect{904, 636, 360, 148}));
    EXPECT_NE(query_of(card).find("&ling=&"), std::string::npos) << card.page;
    EXPECT_TRUE(card.page.ends_with("&primary=1"));
}

// The stored fox is served only once lings/fox/form.json exists in the data folder; until then
// tabby is used. The floating list keeps every window the shell was asked to open, so the second
// card is at index 1.
TEST_F(Breaks, TheStoredFormWhenItCanBeServedElseTheBuiltInOne) {
    make("mode = \"companion\"\nlanguage = \"ja\"\n[modules.\"pet.desktop\"]\nchoices = { form = \"fox\" }\n");
    fake->shell.monitor_list = {monitor({0, 0, 1280, 800}, 1, true)};
    start_break(Json{{"intensity", "light"}});
    ASSERT_EQ(fake->shell.floating.size(), 1u);
    EXPECT_NE(fake->shell.floating[0].page.find("&ling=tabby&lang=ja&"), std::string::npos) << "fox is not installed";
    EXPECT_EQ(fake->shell.floating[0].rect.width, 440);

    const auto fox = fake->dir.path() / "lings" / "fox";
    std::filesystem::create_directories(fox);
    std::ofstream(fox / "form.json") << "{}";
    start_break(Json{{"intensity", "light"}});
    ASSERT_EQ(fake->shell.floating.size(), 2u);
    EXPECT_NE(fake->shell.floating[1].page.find("&ling=fox&"), std::string::npos) << fake->shell.floating[1].page;
}

// A light break after a strong one closes both whole-monitor windows. At the end, the pet comes
// back during the call, but the card closes only when the posted jobs run; the main window shows
// that only break windows close.
TEST_F(Breaks, ANewBreakReplacesTheOldOnesWindowsAndTheEndClosesThem) {
    fake->shell.monitor_list = {monitor({0, 0, 1280, 800}, 1, true), monitor({1280, 0, 1280, 800})};
    start_break(Json{{"intensity", "strong"}});
    start_break(Json{{"intensity", "light"}});
    EXPECT_EQ(labels(), (std::vector<std::string>{"break-0", "break-1", "break-card"}));
    EXPECT_EQ(fake->shell.closed, (std::vector<std::string>{"break-0", "break-1"}));
    EXPECT_EQ(fake->shell.windows, (std::set<std::string>{"break-card"}));

    fake->shell.windows.insert("main");
    app::breaks::on_break_end(*fake->app);
    EXPECT_EQ(pet().last_args, (Json{{"active", true}})) << "the pet comes back at once";
    EXPECT_EQ(fake->shell.windows.count("break-card"), 1u) << "windows close on the main thread";
    fake->shell.run_posted();
    EXPECT_EQ(fake->shell.windows, (std::set<std::string>{"main"}));
}

// A refused window is logged with its key and detail, and the other monitors still get their
// windows. Without a primary monitor, a light break opens nothing, and a medium break opens
// unfocused, non-primary windows; with no monitors, nothing opens.
TEST_F(Breaks, WindowsThatCannotBeBuiltAreSkippedAndNoMonitorOpensNothing) {
    fake->shell.monitor_list = {monitor({0, 0, 1280, 800}, 1, true), monitor({1280, 0, 1280, 800})};
    fake->shell.failing_floating = {"break-0"};
    ::testing::internal::CaptureStderr();
    start_break(Json{{"intensity", "medium"}});
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(labels(), (std::vector<std::string>{"break-1"}));
    EXPECT_NE(err.find("could not open the break screen: error.window.create detail=refused"), std::string::npos) << err;

    fake->shell.floating.clear();
    fake->shell.failing_floating.clear();
    fake->shell.monitor_list = {monitor({100, 100, 1280, 800})};  // no primary: a light break opens nothing
    start_break(Json{{"intensity", "light"}});
    EXPECT_TRUE(fake->shell.floating.empty());
    start_break(Json{{"intensity", "medium"}});
    ASSERT_EQ(labels(), (std::vector<std::string>{"break-0"}));
    EXPECT_FALSE(fake->shell.floating[0].focus);
    EXPECT_TRUE(fake->shell.floating[0].page.ends_with("&primary=0"));

    fake->shell.floating.clear();
    fake->shell.monitor_list.clear();
    start_break(Json{{"intensity", "medium"}});
    EXPECT_TRUE(fake->shell.floating.empty());
}

}  // namespace
}  // namespace brisklet
