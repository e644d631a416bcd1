/*
 * Checks that build_tray_menu lays out the tray menu from a TraySnapshot, MenuRecords, the time
 * now and a translator. Item ids are compared in order, with "-" for each separator, and labels
 * are matched against their keys and filled texts. minutes_left is checked on its own with a table
 * of end and now values.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"

using namespace brisklet;
using namespace brisklet::app::tray;

namespace {

// Labels as "key|filled text" so that the tests see both the key and the substitution.
std::string translate(std::string_view language, std::string_view key) {
    // For example, key "tray.open" gives "tray.open|Open Brisklet".
    return std::string(key) + "|" + i18n::translate(language, key);
}

std::vector<std::string> ids(const shell::TrayMenu& menu) {
    std::vector<std::string> out;
    // A separator is written as "-", so one vector shows both the order and the grouping.
    for (const auto& item : menu) out.push_back(item.separator ? "-" : item.id);
    return out;
}

const shell::TrayItem& item(const shell::TrayMenu& menu, std::string_view id) {
    // Searches only the top level, not submenus, and takes the first match.
    for (const auto& i : menu)
        if (i.id == id) return i;
    throw std::runtime_error("no item " + std::string(id));
}

// Absent states: the module behind the group does not run, so the group is left out.
TraySnapshot snapshot(std::optional<NapState> nap, std::optional<AwakeState> awake, std::optional<FocusState> focus) {
    TraySnapshot s;
    // The language is always "en", and the fake translator passes it through.
    s.language = "en";
    s.nap = nap;
    s.awake = awake;
    s.focus = focus;
    return s;
}

// The second field is 0 in all three, so no end or count is set.
constexpr NapState kNotNapping{NapKind::not_napping, 0};
constexpr AwakeState kNotAwake{AwakeMode::not_active, 0};
constexpr FocusState kNoFocus{FocusKind::idle, 0};

}  // namespace

TEST(TrayMenu, NothingToShowLeavesOpenAndQuit) {
    // Empty states and empty records with now at 0: only Open and Quit remain, split by a
    // separator.
    const auto menu = build_tray_menu(snapshot({}, {}, {}), {}, 0, translate);
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "quit"}));
    EXPECT_EQ(item(menu, "open").label, "tray.open|Open Brisklet");
}

TEST(TrayMenu, RunningModulesAddTheirGroups) {
    const auto menu = build_tray_menu(snapshot(kNotNapping, kNotAwake, kNoFocus), {}, 0, translate);
    // The groups come in the order focus, nap, awake, each set off by separators.
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "focus_start", "-", "nap", "-", "awake", "-", "quit"}));
    std::vector<std::string> nap, awake;
    for (const auto& i : item(menu, "nap").submenu) nap.push_back(i.id);
    for (const auto& i : item(menu, "awake").submenu) awake.push_back(i.id);
    EXPECT_EQ(nap, (std::vector<std::string>{"nap_30", "nap_60", "nap_woken"}));
    EXPECT_EQ(awake, (std::vector<std::string>{"awake_30", "awake_60", "awake_120", "awake_downloads", "awake_idle", "awake_forever"}));
}

TEST(TrayMenu, RecordsComeFirstWithTheirTexts) {
    MenuRecords records;
    records.update = "0.4.0";
    records.startup_names = {"A", "B", "C", "D", "E"};
    // The names list stays empty. With the second flag off and the third on the line is
    // "microphone", and the reverse below gives "camera".
    records.camera_mic = {std::vector<std::string>{}, false, true};
    const auto menu = build_tray_menu(snapshot({}, {}, {}), records, 0, translate);
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"update", "-", "startup_new", "-", "microphone", "-", "open", "-", "quit"}));
    EXPECT_NE(item(menu, "update").label.find("0.4.0"), std::string::npos);
    // Five names show only the first three, each wrapped in U+2068 and U+2069 isolates, followed
    // by an ellipsis.
    EXPECT_NE(item(menu, "startup_new").label.find("\u2068A\u2069, \u2068B\u2069, \u2068C\u2069 \u2026"), std::string::npos);
    EXPECT_EQ(item(menu, "microphone").label.rfind("tray.mic_in_use|", 0), 0u);
    EXPECT_FALSE(item(menu, "microphone").enabled);

    // Exactly three names fit, so no ellipsis is added.
    records.startup_names = {"A", "B", "C"};
    records.camera_mic = {std::vector<std::string>{"Zoom", "Teams"}, true, true};
    const auto again = build_tray_menu(snapshot({}, {}, {}), records, 0, translate);
    const std::string names = item(again, "startup_new").label;
    EXPECT_NE(names.find("\u2068A\u2069, \u2068B\u2069, \u2068C\u2069"), std::string::npos);
    EXPECT_EQ(names.find("\u2026"), std::string::npos);
    EXPECT_NE(item(again, "microphone").label.find("\u2068Zoom\u2069, \u2068Teams\u2069"), std::string::npos);

    // Resets every record, so only the camera and microphone line is left to show.
    records = {};
    records.camera_mic = {std::vector<std::string>{}, true, false};
    EXPECT_EQ(ids(build_tray_menu(snapshot({}, {}, {}), records, 0, translate)),
              (std::vector<std::string>{"camera", "-", "open", "-", "quit"}));
}

TEST(TrayMenu, RunningNapAwakeAndFocusShowStatusLines) {
    const TraySnapshot s = snapshot(NapState{NapKind::until_time, 1000}, AwakeState{AwakeMode::minutes, 1061},
                                    FocusState{FocusKind::running, 12});
    // Now is 1000. Nap ends at 1000, so 0 s are left and it shows 0 min. Awake ends at 1061, so 61
    // s round up to 2 min. Focus shows its 12 as given.
    const auto menu = build_tray_menu(s, {}, 1000, translate);
    EXPECT_EQ(ids(menu), (std::vector<std::string>{"open", "-", "focus_left", "focus_stop", "-", "nap_status", "nap_wake",
                                                   "-", "awake_status", "awake_stop", "-", "quit"}));
    EXPECT_NE(item(menu, "focus_left").label.find("12 min"), std::string::npos);
    EXPECT_NE(item(menu, "nap_status").label.find(" 0 min"), std::string::npos) << "an end that has passed";
    EXPECT_NE(item(menu, "awake_status").label.find(" 2 min"), std::string::npos);
    // Open-ended modes show a label by their key alone, with no minutes.
    const auto woken = build_tray_menu(snapshot(NapState{NapKind::until_woken, 0}, AwakeState{AwakeMode::until_idle, 0}, {}), {}, 0, translate);
    EXPECT_EQ(item(woken, "nap_status").label.rfind("tray.nap.on|", 0), 0u);
    EXPECT_EQ(item(woken, "awake_status").label.rfind("tray.awake.until_idle|", 0), 0u);
}

TEST(TrayMenu, KeepAwakeThatHoldsOnlyTheScreenSaysSoUnderItsStatus) {
    for (const AwakeMode mode : {AwakeMode::minutes, AwakeMode::until_downloads, AwakeMode::until_stopped}) {
        // When the third field is true, an extra disabled awake_partial line appears between the
        // status and the stop item, for each timed or open mode alike.
        const auto partial = build_tray_menu(snapshot({}, AwakeState{mode, 1060, true}, {}), {}, 1000, translate);
        EXPECT_EQ(ids(partial), (std::vector<std::string>{"open", "-", "awake_status", "awake_partial", "awake_stop", "-", "quit"}));
        const auto& line = item(partial, "awake_partial");
        EXPECT_EQ(line.label.rfind("tray.awake.display_only|", 0), 0u);
        EXPECT_FALSE(line.enabled);
        const auto whole = build_tray_menu(snapshot({}, AwakeState{mode, 1060, false}, {}), {}, 1000, translate);
        EXPECT_EQ(ids(whole), (std::vector<std::string>{"open", "-", "awake_status", "awake_stop", "-", "quit"}));
    }
}

TEST(TrayMenu, MinutesLeftRoundsUp) {
    struct Case {
        std::uint64_t end, now, minutes;
    };
    // Seconds left round up to whole minutes, and an end at or before now gives 0. 1 s and 60 s
    // both give 1, 61 s gives 2, and 600 s gives 10.
    for (const Case c : {Case{100, 100, 0}, {100, 200, 0}, {101, 100, 1}, {160, 100, 1}, {161, 100, 2}, {600, 0, 10}})
        EXPECT_EQ(minutes_left(c.end, c.now), c.minutes) << c.end << " " << c.now;
}
