/*
 * Tests of the startwatch module, which compares each scan of autostart entries against a saved
 * list of known keys, announces new entries in a "new" event and keeps them pending until
 * acknowledged. The StartupWatch fixture gives the module a scan, a signature check and a clock
 * that read the fixture's own fields, so a test changes items_ and now_ between calls to check(),
 * then reads the events from log_ and the pending list through the "pending" method. With the
 * thread option off, checks run only when a test calls check() or tick(). The key, state-file and
 * own-entry helpers are also tested directly.
 */
#include "modules/startwatch/startwatch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "core/autostart/scan.h"
#include "tests/support/file_text.h"
#include "tests/support/module_host.h"
#include "tests/support/temp_dir.h"
#include "tests/support/write_file.h"

using namespace brisklet;
using namespace brisklet::modules;
using brisklet::autostart::AutostartItem;
using brisklet::autostart::AutostartKind;
using brisklet::signature::Signature;
using brisklet::testing::EventLog;
using brisklet::testing::file_text;
using brisklet::testing::host_with;
using brisklet::testing::start_logged;
using brisklet::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Sets only kind, label, location and program; every other field keeps its default. Kind defaults
// to user_agent, so two entries built without a kind differ only in location and program.
AutostartItem entry(std::string label, std::string location, std::optional<std::string> program,
                    AutostartKind kind = AutostartKind::user_agent) {
    AutostartItem i;
    i.kind = kind;
    i.label = std::move(label);
    i.location = std::move(location);
    i.program = std::move(program);
    return i;
}

class StartupWatch : public ::testing::Test {
protected:
    // Called once per test, after items_ holds what the first check should find; later changes to
    // items_ and now_ are seen by the lambdas below at each call.
    void start() {
        StartwatchOptions options;
        options.data_dir = dir_.path();
        // The lambda returns items_ by value, so each scan sees the list as the test left it at
        // that moment.
        options.scan = [this] { return items_; };
        // Records how many items each call passes in, so a test can check that only the new
        // entries of a check go for signatures (one call with 2 items after "b" and "b2" appear,
        // none at a first check). An item with a program gets an unsigned signature; one without
        // gets none, which shows as null in the payload.
        options.check = [this](const std::vector<AutostartItem>& items) {
            checked_.push_back(items.size());
            std::vector<std::optional<Signature>> out;
            for (const auto& i : items) out.push_back(i.program ? std::optional(Signature::unsigned_file()) : std::nullopt);
            return out;
        };
        // The "seen" value of each pending item comes from here: 2000 after the test sets now_ =
        // 2000.
        options.clock = [this] { return now_; };
        // The path and arguments the own-entry tests compare scanned desktop entries against.
        options.own_entry = [] {
            return std::optional(startwatch::OwnEntry{"/home/u/.config/autostart/Brisklet.desktop", {"/opt/Brisklet/brisklet", "--tray"}});
        };
        // No worker thread: nothing checks on its own, so the test alone decides when a check or
        // tick happens.
        options.thread = false;
        auto module = std::make_unique<StartwatchModule>(std::move(options));
        // The host takes ownership of the module below; this raw pointer stays valid only while
        // host_ lives.
        module_ = module.get();
        host_ = host_with(std::move(module), dir_.path());
        ASSERT_TRUE(host_);
        ASSERT_TRUE(start_logged(*host_, log_));
    }
    Result<Json> call(const std::string& method) { return host_->call("autostart.watch", method, Json::object()); }
    // A failed call gives "<error>" instead of an empty list, so a test expecting no pending items
    // cannot pass on an error.
    std::vector<std::string> pending_labels() {
        std::vector<std::string> out;
        auto pending = call("pending");
        if (!pending.ok()) return {"<error>"};
        for (const auto& p : *pending) out.push_back(p["label"]);
        return out;
    }
    // Tests read this file byte for byte, and seed it through write_state or plain text before
    // start().
    fs::path state_file() const { return dir_ / "startup-watch.json"; }

    TempDir dir_;
    EventLog log_;
    std::vector<AutostartItem> items_;
    std::vector<std::size_t> checked_;
    // Starts at 1000, so a "seen" of 2000 in a payload shows the clock was read at the check, not
    // at start.
    std::uint64_t now_ = 1000;
    StartwatchModule* module_ = nullptr;
    std::unique_ptr<ModuleHost> host_;
};

}  // namespace

// With no state file, the first check records every key as known and announces nothing, not even
// the signature check. Later checks announce only keys not yet known. Keys are kind, location and
// program joined by "|", with an empty program written as nothing after the last "|".
TEST_F(StartupWatch, FirstCheckOnlyLearnsThenNewItemsAreAnnounced) {
    items_ = {entry("a", "/auto/a.desktop", "/opt/a")};
    start();
    EXPECT_EQ(*call("pending"), Json::array());  // no file yet
    module_->check();
    EXPECT_TRUE(log_.take().empty());
    EXPECT_TRUE(checked_.empty());

    // "b" and "b2" share kind, location and an absent program, so they make one key; the file's
    // known list holds it once while both items are announced and kept pending.
    items_.push_back(entry("b", "/auto/b.desktop", std::nullopt, AutostartKind::global_agent));
    items_.push_back(entry("b2", "/auto/b.desktop", std::nullopt, AutostartKind::global_agent));  // same key twice
    now_ = 2000;
    module_->check();
    auto events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "new");
    EXPECT_EQ(events[0].payload["pet_alert"], true);
    ASSERT_EQ(events[0].payload["items"].size(), 2u);
    EXPECT_EQ(events[0].payload["items"][0],
              Json::parse(R"({"kind": "global_agent", "label": "b", "app_name": null, "program": null,
                              "location": "/auto/b.desktop", "signature": null, "seen": 2000})"));
    EXPECT_EQ(checked_, (std::vector<std::size_t>{2}));

    // The file, byte for byte: keys in their order, two-space indent, known sorted.
    EXPECT_EQ(file_text(state_file()), R"({
  "known": [
    "GlobalAgent|/auto/b.desktop|",
    "UserAgent|/auto/a.desktop|/opt/a"
  ],
  "pending": [
    {
      "kind": "global_agent",
      "label": "b",
      "app_name": null,
      "program": null,
      "location": "/auto/b.desktop",
      "signature": null,
      "seen": 2000
    },
    {
      "kind": "global_agent",
      "label": "b2",
      "app_name": null,
      "program": null,
      "location": "/auto/b.desktop",
      "signature": null,
      "seen": 2000
    }
  ]
})");
    // A completed save leaves no temporary file beside the state file.
    EXPECT_FALSE(fs::exists(dir_ / "startup-watch.tmp"));

    // Moved to another program: a new key, reported again.
    items_[0].program = "/opt/a2";
    // The toggle changes only the pet_alert flag in the payload, not whether the entry is
    // announced.
    ASSERT_TRUE(host_->set_toggle("autostart.watch", "pet_alert", false).ok());
    module_->check();
    events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["pet_alert"], false);
    EXPECT_EQ(events[0].payload["items"][0]["program"], "/opt/a2");
    EXPECT_EQ(events[0].payload["items"][0]["signature"], Json::parse(R"({"state": "unsigned"})"));
    // New pending items go after older ones, so "a" with its new program follows "b" and "b2".
    EXPECT_EQ(pending_labels(), (std::vector<std::string>{"b", "b2", "a"}));
}

// All ten entries appear in one check after a first check of an empty list, so all would be
// announced unless treated as the program's own. Only the exact file, user kind, one Exec key and
// the same program and arguments, quoted or not, pass as own; the expected list holds the other
// eight in scan order.
TEST_F(StartupWatch, OnlyTheEntryTheProgramWritesIsItsOwn) {
    const std::string own_file = "/home/u/.config/autostart/Brisklet.desktop";
    auto desktop = [](std::string label, std::string location, std::optional<std::string> command,
                      AutostartKind kind = AutostartKind::user_agent, std::uint32_t exec_keys = 1) {
        AutostartItem i = entry(std::move(label), std::move(location), "/opt/Brisklet/brisklet", kind);
        i.exec_keys = command ? exec_keys : 0;
        i.command = std::move(command);
        return i;
    };
    items_ = {};
    start();
    module_->check();
    items_ = {
        desktop("own", own_file, "\"/opt/Brisklet/brisklet\" --tray"),                     // what the program writes
        desktop("own unquoted", own_file, "/opt/Brisklet/brisklet --tray"),                 // the same words
        desktop("other exec", own_file, "/home/u/malware --steal"),                          // our name, another program
        desktop("other args", own_file, "/opt/Brisklet/brisklet --tray --load /tmp/x.so"),  // our program, more arguments
        desktop("no args", own_file, "/opt/Brisklet/brisklet"),
        desktop("elsewhere", "/home/u/.config/autostart/brisklet-helper.desktop", "/opt/Brisklet/brisklet --tray"),
        desktop("for everyone", own_file, "/opt/Brisklet/brisklet --tray", AutostartKind::global_agent),
        desktop("no exec", own_file, std::nullopt),
        desktop("com.brisklet.desktop.agent", "/x", std::nullopt),  // a name alone vouches for nothing
        // Our line, then a second Exec: the desktop runs the last one read, whichever it is.
        desktop("two execs", own_file, "/opt/Brisklet/brisklet --tray", AutostartKind::user_agent, 2),
    };
    module_->check();
    auto events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    std::vector<std::string> labels;
    for (const auto& i : events[0].payload["items"]) labels.push_back(i["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"other exec", "other args", "no args", "elsewhere", "for everyone",
                                                "no exec", "com.brisklet.desktop.agent", "two execs"}));
}

// The item's command, once split, must give the own entry's arguments. A skipped item is never
// own, and with no own entry nothing is.
TEST(StartupWatchOwnEntry, APercentInTheProgramPathIsDoubledAsTheEntryWritesIt) {
    startwatch::OwnEntry own{"/a/Brisklet.desktop", {"/opt/100%%/brisklet", "--tray"}};
    AutostartItem item = entry("Brisklet", "/a/Brisklet.desktop", std::nullopt);
    item.command = "\"/opt/100%%/brisklet\" --tray";
    item.exec_keys = 1;
    EXPECT_TRUE(startwatch::is_own_entry(item, own));
    item.skipped = "unreadable";
    EXPECT_FALSE(startwatch::is_own_entry(item, own));
    EXPECT_FALSE(startwatch::is_own_entry(entry("x", "/a/Brisklet.desktop", std::nullopt), std::nullopt));
}

// Worked numbers: 48 known pending items plus "gone" at a location the scan no longer lists. The
// check drops "gone" (48 left), adds n0..n4 (53), then drops the oldest three to reach the cap of
// 50, so p3 leads and n4 ends.
TEST_F(StartupWatch, PendingIsPrunedAndCapped) {
    // 48 pending items whose locations are still present, known seeded with them.
    startwatch::State state;
    state.known.emplace();
    for (int i = 0; i < 48; ++i) {
        std::string loc = "/auto/p" + std::to_string(i);
        items_.push_back(entry("p" + std::to_string(i), loc, std::nullopt));
        state.known->insert(startwatch::item_key(items_.back()));
        state.pending.push_back({AutostartKind::user_agent, "p" + std::to_string(i), std::nullopt, std::nullopt, loc,
                                 std::nullopt, 1});
    }
    state.pending.push_back({AutostartKind::daemon, "gone", std::nullopt, std::nullopt, "/removed", std::nullopt, 1});
    state.pending.front().location = "";  // an empty location stays while any key exists
    // Seeded before start(), so the module reads this known list and pending list instead of only
    // learning.
    startwatch::write_state(state_file(), state);
    for (int i = 0; i < 5; ++i) items_.push_back(entry("n" + std::to_string(i), "/auto/n" + std::to_string(i), std::nullopt));
    start();
    module_->check();
    auto labels = pending_labels();
    ASSERT_EQ(labels.size(), 50u);
    EXPECT_EQ(labels.front(), "p3");  // "gone" pruned, then the 3 oldest dropped
    EXPECT_EQ(labels.back(), "n4");

    // A listing with nothing left empties known and pending; everything then counts as new.
    auto all = items_;
    // An empty listing removes every pending item, even p-items with an empty location, since no
    // key is left to keep them.
    items_.clear();
    module_->check();
    EXPECT_TRUE(pending_labels().empty());
    EXPECT_EQ(file_text(state_file()).substr(0, 16), "{\n  \"known\": [],");
    log_.take();
    items_ = all;
    // Every one of the 53 items is unknown again; all are announced and kept, past the cap of 50.
    module_->check();
    auto events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["items"].size(), 53u);
    EXPECT_EQ(pending_labels().size(), 53u);  // what one check found is never cut
}

// A check that finds more than the cap keeps and announces every one; older pending items make
// room first.
TEST_F(StartupWatch, EveryEntryOneCheckFindsIsKeptAndAnnounced) {
    items_ = {entry("old", "/auto/old", "/opt/old")};
    start();
    module_->check();
    items_.push_back(entry("old2", "/auto/old2", "/opt/old2"));
    module_->check();
    log_.take();
    items_.push_back(entry("aaa-evil", "/home/u/.config/autostart/aaa-evil.desktop", "/home/u/evil"));
    for (int i = 0; i < 50; ++i) items_.push_back(entry("n" + std::to_string(i), "/auto/n" + std::to_string(i), "/opt/n"));
    now_ = 2000;
    module_->check();
    auto events = log_.take();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].payload["items"].size(), 51u);
    EXPECT_EQ(events[0].payload["items"][0]["label"], "aaa-evil");
    auto labels = pending_labels();
    ASSERT_EQ(labels.size(), 51u);
    EXPECT_EQ(labels.front(), "aaa-evil");  // "old2" made room
    EXPECT_EQ(labels.back(), "n49");
    // The next check finds nothing new: nothing is announced again, the pending list stays whole.
    now_ = 3000;
    // With nothing new the list of 51 stays above the cap; trimming happens only when a check adds
    // items.
    module_->check();
    EXPECT_TRUE(log_.take().empty());
    EXPECT_EQ(pending_labels().size(), 51u);
    // The one after that finds one more: the oldest pending ones make room for it alone.
    items_.push_back(entry("late", "/auto/late", "/opt/late"));
    now_ = 4000;
    // 51 + 1 = 52, so the two oldest pending items go and the list is back at 50 with "late" last.
    module_->check();
    labels = pending_labels();
    ASSERT_EQ(labels.size(), 50u);
    EXPECT_EQ(labels.back(), "late");
}

// A program path that is not UTF-8 is kept as its bytes in the saved keys: the entry is announced
// at the check that finds it and never again, and stays pending.
TEST_F(StartupWatch, AnEntryWithBytesThatAreNotTextIsAnnouncedOnce) {
    items_ = {};
    start();
    module_->check();
    // The two program paths differ only in the order of two bytes, so they must give two keys.
    items_ = {entry("evil", "/home/u/.config/autostart/\xE9vil.desktop", "/home/u/\xFF\xFE/evil\\x"),
              entry("twin", "/home/u/.config/autostart/\xE9vil.desktop", "/home/u/\xFE\xFF/evil\\x")};
    std::vector<std::size_t> announced;
    for (int check = 0; check < 3; ++check) {
        module_->check();
        std::size_t count = 0;
        for (const auto& event : log_.take()) count += event.payload["items"].size();
        announced.push_back(count);
    }
    EXPECT_EQ(announced, (std::vector<std::size_t>{2, 0, 0}));
    EXPECT_EQ(pending_labels(), (std::vector<std::string>{"evil", "twin"}));
    const auto pending = *call("pending");
    // Invalid bytes are shown as U+FFFD in the pending list's text, while the key below keeps them
    // apart.
    EXPECT_EQ(pending[0]["location"], "/home/u/.config/autostart/\uFFFDvil.desktop");  // display text
    // The saved keys keep the bytes apart; plain text that spells an escape is another key.
    const auto known = *startwatch::read_state(state_file()).known;
    // Keys holding non-UTF-8 bytes get a "bytes:" prefix, each such byte written as \xNN, and each
    // backslash doubled, so a path whose text spells "\xFF" cannot match one holding the byte
    // 0xFF.
    EXPECT_EQ(known, (std::set<std::string>{"bytes:UserAgent|/home/u/.config/autostart/\\xE9vil.desktop|/home/u/\\xFE\\xFF/evil\\\\x",
                                            "bytes:UserAgent|/home/u/.config/autostart/\\xE9vil.desktop|/home/u/\\xFF\\xFE/evil\\\\x"}));
    EXPECT_NE(startwatch::item_key(entry("x", "/a", "/\\xFF")), startwatch::item_key(entry("x", "/a", "/\xFF")));
    // Valid UTF-8 with a backslash stays a plain key, without the prefix or doubling.
    EXPECT_EQ(startwatch::item_key(entry("x", "/a", "/\u00E9\\")), "UserAgent|/a|/\u00E9\\");  // text keys as before
}

// Shell code in one table names only its shell: a line added beside a known one is new all the same.
TEST_F(StartupWatch, ALineOfShellCodeBesideAKnownOneIsAnnounced) {
    // Every row shares the cron table's location and /bin/sh as program, so only the command text
    // can tell them apart in a key.
    auto line = [](const char* label, const char* command) {
        AutostartItem row = entry(label, "/var/spool/cron/crontabs/u", std::string("/bin/sh"));
        row.unsure = "inline_code";
        row.command = command;
        return row;
    };
    items_ = {line("crontab:1", "cd /tmp && make")};
    start();
    module_->check();
    items_ = {line("crontab:1", "cd /tmp && make"), line("crontab:2", "sleep 30; ~/evil")};
    module_->check();
    std::vector<std::string> announced;
    for (const auto& event : log_.take())
        for (const auto& item : event.payload["items"]) announced.push_back(item["label"]);
    EXPECT_EQ(announced, (std::vector<std::string>{"crontab:2"}));
    // Commands that differ after a shared start give different keys.
    EXPECT_NE(startwatch::item_key(line("a", "true; ~/x")), startwatch::item_key(line("a", "true; ~/y")));
}

// A row standing for the entries a folder's cap left out is new whenever those entries change.
TEST_F(StartupWatch, TheRowForEntriesPastACapIsNewWhenTheyChange) {
    // A skipped "too_many" row carries how many entries were left out and a digest of them; both
    // count toward its key.
    auto too_many = [](std::uint64_t left_out, std::uint64_t digest) {
        AutostartItem row = entry("user", "/home/u/.config/systemd/user", std::nullopt);
        row.skipped = "too_many";
        row.left_out = left_out;
        row.left_out_digest = digest;
        return row;
    };
    items_ = {too_many(1, 7)};
    start();
    module_->check();
    std::vector<std::size_t> announced;
    // Worked sequence after learning (1,7): the same row gives 0, a new digest gives 1, a new
    // count gives 1, and a repeat gives 0. The two changed rows both stay pending as "user".
    for (const auto& row : {too_many(1, 7), too_many(1, 9), too_many(2, 9), too_many(2, 9)}) {
        items_ = {row};
        module_->check();
        std::size_t count = 0;
        for (const auto& event : log_.take()) count += event.payload["items"].size();
        announced.push_back(count);
    }
    EXPECT_EQ(announced, (std::vector<std::size_t>{0, 1, 1, 0}));
    EXPECT_EQ(pending_labels(), (std::vector<std::string>{"user", "user"}));
}

// A save ended by a kill leaves its temporary file; the next start removes it.
TEST_F(StartupWatch, ASavesLeftTemporaryFileGoesAtTheNextStart) {
    // The child exits at once and is reaped, so the pid in the file name below belongs to a
    // process that has ended.
    const pid_t killed = fork();
    if (killed == 0) _exit(0);
    ASSERT_EQ(waitpid(killed, nullptr, 0), killed);
    const fs::path left = dir_ / ("startup-watch.json.brisklet-" + std::to_string(killed) + "-1.tmp");
    // A cut-off save: the start of a state file, never completed.
    std::ofstream(left) << "{\n  \"known\": [";
    items_ = {};
    start();
    EXPECT_FALSE(fs::exists(left));
}

TEST_F(StartupWatch, UnreadableOrKnownlessStateOnlyLearns) {
    items_ = {entry("a", "/auto/a", "/opt/a")};
    // Each text is either unreadable or gives no usable known list: a missing or null list, a key
    // given twice, or an unknown kind. The check after each must announce nothing and save a known
    // list holding the one scanned key.
    for (std::string text : {std::string("not json"), std::string(R"({"pending": []})"),
                             std::string(R"({"known": null, "pending": []})"),
                             std::string(R"({"known": [], "pending": [], "pending": []})"),
                             std::string(R"({"known": [], "pending": [{"kind": "nope", "label": "x", "location": "", "seen": 1}]})")}) {
        std::ofstream(state_file(), std::ios::binary) << text;
        // The module starts once; later texts replace the file under the running module.
        if (!host_) start();
        module_->check();
        EXPECT_TRUE(log_.take().empty()) << text;
        auto read = startwatch::read_state(state_file());
        ASSERT_TRUE(read.known) << text;
        EXPECT_EQ(read.known->size(), 1u);
    }
    // A valid file with a signature and unknown keys reads back.
    auto parsed = startwatch::read_state_text(R"({"known": ["k"], "extra": 1, "pending": [{"kind": "daemon",
        "label": "s", "location": "/l", "seen": 5, "signature": {"state": "valid", "catalog": true}, "more": 0}]})");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->pending[0].signature, Signature::valid(std::nullopt, true));
    EXPECT_FALSE(startwatch::read_state_text(R"({"known": []})").ok());  // pending required
    // An item without "seen" in a file without "known" does not parse.
    EXPECT_FALSE(startwatch::read_state_text(R"({"pending": [{"kind": "daemon", "label": "s", "location": "/l"}]})").ok());
}

TEST_F(StartupWatch, AcknowledgeEmptiesPendingAndAnnounces) {
    items_ = {};
    start();
    module_->check();
    items_ = {entry("a", "/auto/a", "/opt/a")};
    module_->check();
    log_.take();
    ASSERT_EQ(pending_labels().size(), 1u);
    // Acknowledge clears pending only; known is unchanged, so acknowledged entries are not
    // announced again.
    EXPECT_EQ(*call("acknowledge"), Json::array());
    EXPECT_TRUE(pending_labels().empty());
    EXPECT_EQ(startwatch::read_state(state_file()).known->size(), 1u);  // known stays
    // Each acknowledge call emits an "acknowledged" event with an empty payload, even with nothing
    // pending, hence two events.
    EXPECT_EQ(*call("acknowledge"), Json::array());                   // nothing pending: still announced
    auto events = log_.take();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "acknowledged");
    EXPECT_EQ(events[0].payload, Json::object());
    EXPECT_EQ(call("other").error().key(), "error.module.unknown_method");
}

// The first check comes at tick number kFirstCheckTicks and writes the state file; after it, "b"
// is found only at the kCheckEveryTicks-th further tick.
TEST_F(StartupWatch, TicksCheckAfterTwentySecondsThenEveryFiveMinutes) {
    items_ = {entry("a", "/auto/a", "/opt/a")};
    start();
    for (int i = 0; i < startwatch::kFirstCheckTicks - 1; ++i) module_->tick();
    EXPECT_FALSE(fs::exists(state_file()));
    module_->tick();
    EXPECT_TRUE(fs::exists(state_file()));
    items_.push_back(entry("b", "/auto/b", "/opt/b"));
    for (int i = 0; i < startwatch::kCheckEveryTicks - 1; ++i) module_->tick();
    EXPECT_TRUE(log_.take().empty());
    module_->tick();
    EXPECT_EQ(log_.take().size(), 1u);
}

// The module with its real thread on the given tick, started on a host.
auto started_with_thread(const TempDir& dir, std::chrono::milliseconds tick) {
    // Unlike the fixture, the thread option keeps its default, so the module's own thread runs
    // checks on the given tick against an empty scan.
    StartwatchOptions options;
    options.data_dir = dir.path();
    options.scan = [] { return std::vector<AutostartItem>{}; };
    options.tick = tick;
    auto host = host_with(std::make_unique<StartwatchModule>(std::move(options)), dir.path());
    if (host) host->start(0);
    return host;
}

TEST(StartupWatchThread, StartsAndStopsPromptly) {
    TempDir dir;
    auto host = started_with_thread(dir, std::chrono::milliseconds(1));
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->module_info(0).status.is(ModuleStatus::Kind::running));
    // Polls up to 2000 times at 5 ms, about 10 s, for the first check to write the file.
    for (int i = 0; i < 2000 && !fs::exists(dir / "startup-watch.json"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(fs::exists(dir / "startup-watch.json"));
    host->stop(0);
}

// The thread waits for its whole countdown at once; a stop still ends it at once.
TEST(StartupWatchThread, StopEndsTheLongWait) {
    TempDir dir;
    // With a one-hour tick the first check never comes before the stop.
    auto host = started_with_thread(dir, std::chrono::hours(1));
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->module_info(0).status.is(ModuleStatus::Kind::running));
    const auto before = std::chrono::steady_clock::now();
    host->stop(0);
    // The 30 s bound is far below the hour tick, so passing shows the stop ended the wait rather
    // than its running out.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(dir / "startup-watch.json"));
}

// Entries that come from the user manager's dependencies and settings and from a cron table's
// settings, read by the real scan of a home: each is announced at the check that first finds it,
// and never again while it stays.
TEST_F(StartupWatch, EachNewEntryOfTheScanIsAnnouncedOnce) {
    // A home in the temporary folder: units under .config/systemd/user, a vendor folder on the
    // unit path, and a crontab string the scan reads through user_crontab.
    const fs::path home = dir_ / "home";
    const fs::path units = home / ".config/systemd/user";
    const std::string evil = (home / "bin/evil").string();
    brisklet::testing::write_file(evil, "#!/bin/sh\n");
    brisklet::testing::write_file(home / "vendor/plain.service", "[Service]\nExecStart=/usr/bin/true\n");
    fs::create_directories(units / "default.target.wants");
    fs::create_symlink(home / "vendor/plain.service", units / "default.target.wants/plain.service");
    std::string crontab = "@reboot /usr/bin/true\n";
    core_autostart::ScanEnvironment e;
    // No environment variable is set, so the scan relies only on the paths given below.
    e.env = [](const std::string&) { return std::nullopt; };
    e.home = home;
    e.search_path = {"/usr/bin", "/bin"};
    e.user_unit_config = units;
    e.user_unit_paths = {home / ".config/systemd/user.control", units, home / "vendor"};
    e.user_manager_conf = {home / ".config/systemd/user.conf"};
    e.user_crontab = [&] { return std::optional<std::string>(crontab); };
    e.user_crontab_location = "/var/spool/cron/crontabs/u";
    auto scan = [&] {
        std::vector<AutostartItem> items;
        core_autostart::add_systemd_entries(e, items);
        core_autostart::add_cron_entries(e, items);
        return items;
    };
    auto announced = [&] {
        std::multiset<std::string> out;
        for (const auto& event : log_.take())
            for (const auto& item : event.payload["items"]) out.insert(item["label"]);
        return out;
    };
    // The first check learns plain.service, wanted through default.target.wants, and the single
    // @reboot line.
    items_ = scan();
    start();
    module_->check();
    EXPECT_TRUE(announced().empty());

    // wanted.service is reached only through the drop-in's Wants line, and the crontab gains a
    // PATH line first, so both cron lines and the service are announced.
    brisklet::testing::write_file(home / "vendor/wanted.service", "[Service]\nExecStart=" + evil + "\n");
    brisklet::testing::write_file(units / "default.target.d/x.conf", "[Unit]\nWants=wanted.service\n");
    crontab = "PATH=" + (home / "bin").string() + ":/usr/bin\n@reboot /usr/bin/true\n";
    items_ = scan();
    module_->check();
    EXPECT_EQ(announced(), (std::multiset<std::string>{"crontabs/u:1", "crontabs/u:2", "wanted.service"}));
    // A second check of the same scan finds every key known.
    module_->check();
    EXPECT_TRUE(announced().empty());

    // A manager setting loading a library: the setting, and the service it leaves without a verdict.
    brisklet::testing::write_file(home / ".config/systemd/user.conf", "[Manager]\nDefaultEnvironment=LD_PRELOAD=/tmp/x.so\n");
    // The manager setting adds user.conf and makes plain.service new; each label must be announced
    // exactly once.
    items_ = scan();
    module_->check();
    const auto found = announced();
    EXPECT_TRUE(found.contains("user.conf"));
    EXPECT_TRUE(found.contains("plain.service"));
    for (const auto& label : found) EXPECT_EQ(found.count(label), 1u) << label;
    items_ = scan();
    module_->check();
    EXPECT_TRUE(announced().empty());
}
