/*
 * Tests the autostart rules that read startup entries from Windows-style and Unix-style sources.
 * They cover how a program path is taken from a command line, how %VAR% references expand, how
 * paths are classed by root, and how task XML and shortcut bytes are parsed. The helpers at the
 * top build inputs: fake_env serves variables from a map, and put16 and put32 write little-endian
 * integers into a string. make_lnk lays out a minimal shortcut, and utf16_bom re-encodes text as
 * UTF-16LE with a byte order mark.
 */
#include "core/autostart/rules.h"

#include <iconv.h>

#include <map>

#include <gtest/gtest.h>

using namespace brisklet::autostart;

namespace {

EnvLookup fake_env(std::map<std::string, std::string> vars) {
    return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// Writes v least significant byte first. A write past the end zero-fills the gap, so fields can be
// patched in any order.
void put32(std::string& d, std::size_t at, std::uint32_t v) {
    if (d.size() < at + 4) d.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>(v >> (8 * i));
}
void put16(std::string& d, std::size_t at, std::uint16_t v) {
    if (d.size() < at + 2) d.resize(at + 2, '\0');
    d[at] = static_cast<char>(v);
    d[at + 1] = static_cast<char>(v >> 8);
}

// A shortcut laid out as the format says: header, optional ID list, link information whose
// base path is either a byte string (header 0x1C) or a UTF-16 string (header 0x24).
std::string make_lnk(std::string_view target, bool unicode, std::uint16_t id_list = 0) {
    std::string d(76, '\0');
    put32(d, 0, 0x4C);
    // Offset 20 holds the flags: the 2 bit marks link information, and the 1 bit is set only when
    // an ID list follows the 76-byte header.
    put32(d, 20, 2 | (id_list ? 1u : 0u));
    std::size_t pos = 76;
    // The ID list is a 2-byte size at offset 76 followed by that many filler bytes, so link
    // information starts at 78 + id_list, which is 98 for an id_list of 20.
    if (id_list) {
        put16(d, 76, id_list);
        d.resize(78 + id_list, '\x11');
        pos = 78 + id_list;
    }
    std::size_t header = unicode ? 0x24 : 0x1C;
    d.resize(pos + header, '\0');
    put32(d, pos + 4, static_cast<std::uint32_t>(header));
    put32(d, pos + 16, static_cast<std::uint32_t>(header));  // byte base path right after the header
    // In the wide form, the byte offset is zeroed and the UTF-16 offset at +28 points past the
    // header. Each char is widened with a zero high byte, so only ASCII targets come out as the
    // same text.
    if (unicode) {
        put32(d, pos + 16, 0);
        put32(d, pos + 28, static_cast<std::uint32_t>(header));
        for (char c : target) d += std::string{c, '\0'};
        d += std::string(2, '\0');
    } else {
        d += target;
        d += '\0';
    }
    put32(d, pos, static_cast<std::uint32_t>(d.size() - pos));
    return d;
}

std::string utf16_bom(const std::string& utf8) {
    // The output buffer allows four bytes per input byte plus four, more than UTF-16 needs. The
    // unused tail counted in ol is cut off before FF FE is put in front.
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    std::string in = utf8;
    std::string out(in.size() * 4 + 4, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size(), ol = out.size();
    iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    out.resize(out.size() - ol);
    return "\xFF\xFE" + out;
}

}  // namespace

TEST(AutostartRules, ProgramOfACommandLine) {
    struct Case {
        std::string_view line;
        // A quoted path is taken whole. An unquoted Windows path ends after its extension, even
        // with spaces inside it or a "/" switch attached. A rundll32 line names its DLL, cut at
        // the comma, while rundll32 alone names itself. An unclosed quote or a blank line gives no
        // program, and ideographic and no-break spaces are trimmed like ASCII ones.
        std::optional<std::string> program;
    } cases[] = {
        {R"("C:\Program Files\Tool\tool.exe" --minimized)", R"(C:\Program Files\Tool\tool.exe)"},
        {R"(C:\Program Files\Tool\tool.exe --minimized)", R"(C:\Program Files\Tool\tool.exe)"},
        {R"(C:\Tools\APP.EXE/quiet)", R"(C:\Tools\APP.EXE)"},
        {"  /opt/x/agent --daemon  ", "/opt/x/agent"},
        {R"("C:\unclosed\tool.exe --x)", std::nullopt},
        {"   ", std::nullopt},
        {R"(C:\Windows\System32\rundll32.exe "C:\Vendor\hook.dll",Start)", R"(C:\Vendor\hook.dll)"},
        {R"(rundll32 C:\Vendor\plain.dll,Entry)", R"(C:\Vendor\plain.dll)"},
        {R"(C:\Windows\System32\RunDll32.exe)", R"(C:\Windows\System32\RunDll32.exe)"},
        {"\xE3\x80\x80/opt/ideographic\xC2\xA0", "/opt/ideographic"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_program_path(c.line), c.program) << c.line;
}

TEST(AutostartRules, EnvironmentReferences) {
    // Only %NAME% with a set value that is valid UTF-8 is replaced, and the value goes in as it
    // is, so %P% gives "%APPDATA%". A lone % or "%%" stays literal.
    auto env = fake_env({{"APPDATA", "/home/u/AppData"}, {"P", "%APPDATA%"}, {"BAD", "\xFF"}});
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"%APPDATA%\\tool.exe", "/home/u/AppData\\tool.exe"},
        {"%UNSET%\\tool.exe", "%UNSET%\\tool.exe"},
        {"100%% sure", "100%% sure"},
        {"50% off", "50% off"},
        {"%P%", "%APPDATA%"},  // values are not expanded again
        {"%BAD%x", "%BAD%x"},  // not valid Unicode
        {"a%APPDATA%b%APPDATA%", "a/home/u/AppDatab/home/u/AppData"},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_env_vars(c.in, env), c.out) << c.in;
}

TEST(AutostartRules, RootsAreComparedAsTheyShouldBe) {
    // The trailing separator in the root makes the match cover whole folders, so "C:\WindowsApps"
    // is outside. Letter case is ignored here but not in under_distribution_tree, where
    // "/USR/bin/x" is outside and "/usr" itself does not count.
    EXPECT_TRUE(under_system_root("c:\\windows\\", "C:\\WINDOWS\\System32\\x.exe"));
    EXPECT_FALSE(under_system_root("c:\\windows\\", "C:\\WindowsApps\\x.exe"));
    struct Case {
        std::string_view program;
        bool inside;
    } cases[] = {{"/usr/bin/x", true},       {"/usr/local/bin/x", false}, {"/bin/x", true},
                 {"/sbin/x", true},          {"/lib/x", true},            {"/opt/x", false},
                 {"/USR/bin/x", false},      {"/home/u/x", false},        {"/usr", false}};
    for (const auto& c : cases) EXPECT_EQ(under_distribution_tree(c.program), c.inside) << c.program;
}

TEST(AutostartRules, FileStemsAndRunningNames) {
    EXPECT_EQ(path_file_stem("C:\\a\\Tool.v2.exe"), "Tool.v2");
    EXPECT_EQ(path_file_stem("/opt/x/agent"), "agent");
    EXPECT_EQ(path_file_stem("/opt/x/.hidden"), std::nullopt);
    EXPECT_EQ(path_file_stem("/opt/x/"), std::nullopt);
    // Running names are matched against the program's file name regardless of case, as AGENT.EXE
    // against "agent.exe" shows.
    std::set<std::string> running{"agent.exe", "tray"};
    EXPECT_TRUE(is_program_running(running, "C:\\x\\AGENT.EXE"));
    EXPECT_TRUE(is_program_running(running, "/opt/tray"));
    EXPECT_FALSE(is_program_running(running, "/opt/other"));
}

TEST(AutostartRules, TaskIntervals) {
    // As worked values, P1DT30M is 86400 + 1800 = 88200 and P2W is 14 × 86400 = 1209600. Years,
    // fractions, a D after T, an H before T, a missing P and a missing number are all rejected.
    // Trailing digits with no unit, as in "PT30", add nothing, and a number too large to hold
    // gives nullopt.
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> seconds;
    } cases[] = {
        {"PT1H", 3600},        {"P1DT30M", 88200},         {"PT0S", 0},
        {"P1Y", std::nullopt}, {"P2W", 1209600},           {"PT1D", std::nullopt},
        {"P1H", std::nullopt}, {"1H", std::nullopt},       {"PT1.5S", std::nullopt},
        {"PTH", std::nullopt}, {"P1T30S", 130},  // digits before T carry over into the time part
        {"PT30", 0},           {"PT99999999999999999999S", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(task_interval(c.text), c.seconds) << c.text;
}

TEST(AutostartRules, TaskFilesInEveryEncodingReadTheSame) {
    const std::string xml =
        "<?xml version=\"1.0\"?><Task><Triggers><TimeTrigger><Repetition><Interval>PT1H</Interval>"
        "</Repetition></TimeTrigger><LogonTrigger/></Triggers><Settings><Enabled>false</Enabled></Settings>"
        "<Actions><Exec><Command>&quot;C:\\Program Files\\Ünï\\a&amp;b.exe&quot;</Command>"
        "<Arguments>-x</Arguments></Exec></Actions></Task>";
    // The same XML must read alike in four forms: as plain UTF-8, after a UTF-8 byte order mark,
    // as UTF-16LE after FF FE, and with a stray odd byte after the UTF-16. The check includes the
    // entities in Command.
    for (const std::string& bytes : {xml, "\xEF\xBB\xBF" + xml, utf16_bom(xml), utf16_bom(xml) + "\x01"}) {
        TaskInfo t = read_task(decode_task_bytes(bytes));
        EXPECT_TRUE(t.run_at_load);
        EXPECT_EQ(t.interval_seconds, 3600u);
        EXPECT_FALSE(t.enabled);
        EXPECT_EQ(t.command, "\"C:\\Program Files\\Ünï\\a&b.exe\"");
    }
}

TEST(AutostartRules, TaskTriggersAndSettings) {
    // DaysInterval sets the interval even beside an Interval that is zero or does not parse: 2
    // days gives 172800, "+1" gives 86400, "0" gives zero and "-1" gives none. Only a lower-case
    // "false" turns Enabled off. A boot or logon trigger means running at load.
    struct Case {
        std::string xml;
        bool at_load;
        std::optional<std::uint64_t> interval;
        bool enabled;
    } cases[] = {
        {"<Triggers><TimeTrigger/></Triggers>", false, std::nullopt, true},
        {"<Triggers><BootTrigger/></Triggers><Settings><Enabled>False</Enabled></Settings>", true, std::nullopt, true},
        {"<Triggers><Interval>PT0S</Interval><DaysInterval>2</DaysInterval></Triggers>", false, 172800, true},
        {"<Triggers><Interval>P1Y</Interval><DaysInterval>+1</DaysInterval></Triggers>", false, 86400, true},
        {"<Triggers><DaysInterval>0</DaysInterval></Triggers>", false, 0, true},
        {"<Triggers><DaysInterval>-1</DaysInterval></Triggers>", false, std::nullopt, true},
        {"<Triggers><LogonTrigger id=\"a\"/></Triggers><Settings><Enabled>false</Enabled></Settings>", true,
         std::nullopt, false},
        {"<Settings><Enabled>false</Enabled></Settings>", false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TaskInfo t = read_task(c.xml);
        EXPECT_EQ(t.run_at_load, c.at_load) << c.xml;
        EXPECT_EQ(t.interval_seconds, c.interval) << c.xml;
        EXPECT_EQ(t.enabled, c.enabled) << c.xml;
    }
    // An element that carries attributes is not matched, and the text that is found is trimmed of
    // surrounding whitespace.
    EXPECT_EQ(xml_element_text("<A x=\"1\">v</A>", "A"), std::nullopt);
    EXPECT_EQ(xml_element_text("<A>  v \n</A>", "A"), "v");
}

TEST(AutostartRules, ShortcutTargets) {
    EXPECT_EQ(lnk_target(make_lnk("C:\\Apps\\tool.exe", false)), "C:\\Apps\\tool.exe");
    EXPECT_EQ(lnk_target(make_lnk("C:\\Apps\\wide.exe", true)), "C:\\Apps\\wide.exe");
    EXPECT_EQ(lnk_target(make_lnk("C:\\Apps\\ids.exe", false, 20)), "C:\\Apps\\ids.exe");

    // Each malformed shortcut below must give no target. The cases are a file cut to 23 bytes, a
    // changed first field, flags with no link information, a byte string with its closing NUL
    // removed, and an ID list size or offset that runs past the end.
    std::string short_file = make_lnk("x", false).substr(0, 23);
    std::string bad_header = make_lnk("x", false);
    put32(bad_header, 0, 0x4D);
    std::string no_info = make_lnk("x", false);
    put32(no_info, 20, 0);
    std::string unterminated = make_lnk("C:\\x", false);
    unterminated.pop_back();
    // An ID list length or base-path offset that points past the end, including one that would
    // wrap a 32-bit sum.
    std::string id_past_end = make_lnk("x", false);
    put32(id_past_end, 20, 3);
    put16(id_past_end, 76, 0xFFFF);
    std::string offset_past_end = make_lnk("x", false);
    // Link information starts at 76 here, so 76 + 0xFFFFFFF0 wraps in 32 bits to 60, an offset
    // that lies inside the file.
    put32(offset_past_end, 76 + 16, 0xFFFFFFF0);
    std::string wide_past_end = make_lnk("x", true);
    put32(wide_past_end, 76 + 28, 0xFFFFFFF0);
    for (const std::string& bytes : {short_file, bad_header, no_info, unterminated, id_past_end, offset_past_end}) {
        EXPECT_EQ(lnk_target(bytes), std::nullopt);
    }
    EXPECT_EQ(lnk_target(wide_past_end), "");  // a UTF-16 string out of range reads as empty
    // A start offset beyond the data gives an empty string.
    EXPECT_TRUE(lnk_string_at("a\0b\0", 5).empty());
}

TEST(AutostartRules, SortIsStableByLowerCasedLabel) {
    std::vector<AutostartItem> items(4);
    items[0].label = "Quill";
    items[1].label = "app";
    items[1].location = "first";
    items[2].label = "App";
    items[2].location = "second";
    items[3].label = "alpha";
    // The sort is stable on lower-cased labels, so "app" and "App" compare equal and keep their
    // input order, first then second.
    sort_items(items);
    std::vector<std::string> order;
    for (const auto& i : items) order.push_back(i.label + ":" + i.location);
    EXPECT_EQ(order, (std::vector<std::string>{"alpha:", "app:first", "App:second", "Quill:"}));
}
