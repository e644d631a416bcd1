// The four compiled-in catalogs hold the same keys with the same placeholders.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "app/i18n/i18n.h"

using namespace brisklet;

namespace {

// The argument names of an ICU message ("{name}", "{count, plural, one {...} other {# ...}}"),
// including those inside plural and select branches. Fails on unbalanced braces.
class PlaceholderReader {
public:
    // Keeps only a view, so the text must outlive the reader.
    explicit PlaceholderReader(std::string_view text) : text_(text) {}

    std::optional<std::set<std::string>> read() {
        // The top-level message must consume all of the text; a stray "}" stops it early and makes
        // the read fail, as with "close}".
        if (!message(false) || at_ < text_.size()) return std::nullopt;
        return names_;
    }

private:
    // Reads message text until the end or, inside a branch, its closing brace.
    bool message(bool in_branch) {
        while (at_ < text_.size()) {
            char c = text_[at_];
            // An apostrophe starts quoting only before a brace, and then everything up to the next
            // apostrophe is skipped. In "what's '{'literal'}'" the first apostrophe is plain text
            // and both braces are quoted.
            if (c == '\'' && at_ + 1 < text_.size() && (text_[at_ + 1] == '{' || text_[at_ + 1] == '}')) {
                auto close = text_.find('\'', at_ + 1);
                if (close == std::string_view::npos) return false;
                at_ = close + 1;
            } else if (c == '{') {
                ++at_;
                if (!argument()) return false;
            } else if (c == '}') {
                // Leaves the closing brace unread and succeeds only inside a branch; argument()
                // steps over it.
                return in_branch;
            } else {
                ++at_;
            }
        }
        // Reaching the end while inside a branch means a brace was never closed.
        return !in_branch;
    }

    // Reads a name and then either "}" or ", type". For plural and select types it then reads
    // "selector {message}" pairs until the closing brace. In "{n, plural, =0 {none} other {{n,
    // number} of {total}}}" the selectors are "=0" and "other", and the names are n and total.
    bool argument() {
        std::string name = word();
        if (name.empty()) return false;
        names_.insert(name);
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        if (at_ >= text_.size() || text_[at_] != ',') return false;
        ++at_;
        skip_blanks();
        std::string type = word();
        skip_blanks();
        // These types skip to the first "}", so a style after them is not parsed.
        if (type == "number" || type == "date" || type == "time") return skip_to_close();
        if (type != "plural" && type != "select" && type != "selectordinal") return false;
        if (at_ >= text_.size() || text_[at_] != ',') return false;
        ++at_;
        while (true) {
            skip_blanks();
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            std::string selector = word();
            skip_blanks();
            // "{count, plural, one {x}" fails here: after the branch the text ends, the selector
            // is empty and the closing brace is missing.
            if (selector.empty() || at_ >= text_.size() || text_[at_] != '{') return false;
            ++at_;
            if (!message(true)) return false;
            ++at_;  // the branch's closing brace
        }
    }

    bool skip_to_close() {
        auto close = text_.find('}', at_);
        if (close == std::string_view::npos) return false;
        at_ = close + 1;
        return true;
    }

    // Besides letters, digits and "_", a word may hold "=" and ":", which lets "=0" be a selector.
    // "#" is not a word character, so it passes through as text.
    std::string word() {
        std::string out;
        while (at_ < text_.size()) {
            char c = text_[at_];
            bool part = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '=' || c == ':';
            if (!part) break;
            out += c;
            ++at_;
        }
        return out;
    }

    // Only spaces and newlines count as blanks, so a tab between parts makes the parse fail.
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n')) ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::set<std::string> names_;
};

std::optional<std::set<std::string>> placeholders(std::string_view text) { return PlaceholderReader(text).read(); }

const i18n::MessageTable& table() {
    // Loaded once for all tests; value() throws if the compiled-in catalogs fail to load.
    static const i18n::MessageTable t = i18n::load_locales(i18n::locale_table()).value();
    return t;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// The pages of this build prefer a key's ".windows" variant: a text is shown here when it is such a
// variant, or a plain key without one.
bool shown_on_this_build(const std::map<std::string, std::string>& catalog, const std::string& key) {
    // The checks run in order: a ".windows" key is always shown, a ".macos" key never is, and a
    // plain key is hidden when a ".windows" variant exists.
    if (ends_with(key, ".windows")) return true;
    if (ends_with(key, ".macos")) return false;
    return !catalog.contains(key + ".windows");
}

}  // namespace

TEST(Catalogs, PlaceholderReaderFindsArgumentNames) {
    using Names = std::set<std::string>;
    // These cases cover nesting, quoting and each kind of unbalanced brace.
    EXPECT_EQ(placeholders("plain"), Names{});
    EXPECT_EQ(placeholders("{a} and {b}"), (Names{"a", "b"}));
    EXPECT_EQ(placeholders("{count, plural, one {once} other {# times}}, on {when}"), (Names{"count", "when"}));
    EXPECT_EQ(placeholders("{n, plural, =0 {none} other {{n, number} of {total}}}"), (Names{"n", "total"}));
    EXPECT_EQ(placeholders("what's '{'literal'}'"), Names{});
    EXPECT_EQ(placeholders("{open"), std::nullopt);
    EXPECT_EQ(placeholders("close}"), std::nullopt);
    EXPECT_EQ(placeholders("{count, plural, one {x}"), std::nullopt);
}

TEST(Catalogs, FourLanguagesInMatchingOrder) {
    std::vector<std::string_view> codes;
    for (const auto& locale : i18n::locale_table()) codes.push_back(locale.code);
    // The order of the locale table is fixed, with English first.
    EXPECT_EQ(codes, (std::vector<std::string_view>{"en", "zh-CN", "ja", "ko"}));
}

TEST(Catalogs, SameKeysAndPlaceholdersEverywhere) {
    // Each catalog, English included, is compared with English: its key set, non-empty texts and
    // equal sets of placeholder names.
    const auto& english = table().at("en");
    for (const auto& [code, catalog] : table()) {
        std::set<std::string> missing, extra;
        for (const auto& [key, text] : english)
            if (!catalog.contains(key)) missing.insert(key);
        for (const auto& [key, text] : catalog) {
            if (!english.contains(key)) {
                extra.insert(key);
                continue;
            }
            EXPECT_FALSE(text.empty()) << code << " " << key;
            auto mine = placeholders(text);
            auto reference = placeholders(english.at(key));
            ASSERT_TRUE(mine) << code << " " << key << ": unbalanced braces";
            ASSERT_TRUE(reference) << "en " << key << ": unbalanced braces";
            EXPECT_EQ(*mine, *reference) << code << " " << key;
        }
        // The streamed message is evaluated only when the expectation fails, so begin() is
        // dereferenced only on a non-empty set.
        EXPECT_TRUE(missing.empty()) << code << " lacks " << *missing.begin();
        EXPECT_TRUE(extra.empty()) << code << " has extra " << *extra.begin();
    }
}

TEST(Catalogs, PlatformVariantsStandWhereTheyMay) {
    // Texts that exist only as a pair of platform keys, with no plain key.
    const std::set<std::string> pair_only = {"disk.reveal", "disk.trash", "disk.trash_confirm_title",
                                             "disk.trash_confirm_body", "disk.trashed", "menu.preview"};
    const auto& english = table().at("en");
    for (const auto& [key, text] : english) {
        if (ends_with(key, ".macos")) {
            // Removing ".macos" (six characters) or ".windows" (eight) gives the plain key. A
            // macOS text always needs its Windows partner. Only listed pair-only texts lack a
            // plain key; every other ".windows" key must have one.
            std::string plain = key.substr(0, key.size() - 6);
            EXPECT_TRUE(english.contains(plain + ".windows")) << key << " has no .windows partner";
            EXPECT_FALSE(english.contains(plain)) << key << " stands beside its plain key";
            EXPECT_TRUE(pair_only.contains(plain)) << key;
        } else if (ends_with(key, ".windows")) {
            std::string plain = key.substr(0, key.size() - 8);
            if (pair_only.contains(plain)) {
                EXPECT_TRUE(english.contains(plain + ".macos")) << key << " has no .macos partner";
                EXPECT_FALSE(english.contains(plain)) << key;
            } else {
                EXPECT_TRUE(english.contains(plain)) << key << " has no plain key";
            }
        }
    }
}

TEST(Catalogs, KeysAreLowerCaseDottedWords) {
    for (const auto& [key, text] : table().at("en")) {
        // Keys must be non-empty dotted words with no empty part. Capitals may appear only after
        // the last dot; with no dot, rfind gives npos, so no index is past it and no capital is
        // allowed.
        bool ok = !key.empty() && key.front() != '.' && key.back() != '.' && key.find("..") == std::string::npos;
        // Only a last word repeating a system's own upper-case name keeps its capitals.
        auto last_dot = key.rfind('.');
        for (std::size_t i = 0; i < key.size() && ok; ++i) {
            char c = key[i];
            bool lower = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
            bool upper_in_last = c >= 'A' && c <= 'Z' && i > last_dot;
            ok = lower || upper_in_last;
        }
        EXPECT_TRUE(ok) << key;
    }
}

TEST(Catalogs, TheTextsTheNativeSideReads) {
    // The tray's texts: plain, with at most one placeholder.
    const std::pair<std::string_view, std::string_view> tray[] = {
        {"tray.tooltip", "Brisklet"},
        {"tray.open", "Open Brisklet"},
        {"tray.startup_new", "🆕 New startup items: {names}"},
        {"tray.mic_in_use_by", "🎙️ Microphone in use: {apps}"},
        {"tray.focus_left", "Focusing, {minutes} min left"},
        {"tray.awake.minutes_60", "1 hour"},
        {"tray.awake.stop", "Stop keeping awake"},
        {"tray.awake.display_only", "Only the screen stays on: the computer may still go to sleep"},
    };
    // The native side shows these English tray texts exactly as written.
    for (const auto& [key, text] : tray) EXPECT_EQ(i18n::translate("en", key), text);
    std::size_t tray_keys = 0;
    for (const auto& [code, catalog] : table())
        for (const auto& [key, text] : catalog) {
            if (!key.starts_with("tray.")) continue;
            if (code == "en") ++tray_keys;
            // Across all catalogs a tray text holds at most one placeholder, and the English count
            // pins the tray key set at 29.
            EXPECT_LE(placeholders(text)->size(), 1u) << code << " " << key;
        }
    EXPECT_EQ(tray_keys, 29u);
}

TEST(Catalogs, TextsShownHereNameNoWindowsFacilityThisBuildReplaces) {
    const std::map<std::string, std::string> sample = {
        {"a", ""}, {"b", ""}, {"b.windows", ""}, {"c.windows", ""}, {"c.macos", ""}};
    const std::pair<std::string, bool> rule[] = {
        {"a", true}, {"b", false}, {"b.windows", true}, {"c.windows", true}, {"c.macos", false}};
    // The sample checks the shown_on_this_build rule on each kind of key before it is used on the
    // real catalogs.
    for (const auto& [key, shown] : rule) EXPECT_EQ(shown_on_this_build(sample, key), shown) << key;

    // How each catalog names the Windows facilities that this build replaces with the system's own
    // (password prompt, file manager, Trash, system monitor, startup applications). The Chinese and
    // Korean names of the Recycle Bin are also the desktops' names of the Trash, so they are not here.
    const std::map<std::string, std::vector<std::string_view>> replaced = {
        {"en", {"Windows", "Explorer", "Recycle Bin", "Task Manager", "UAC", "User Account Control", "Control Panel",
                "Task Scheduler", "Start menu"}},
        {"zh-CN", {"Windows", "资源管理器", "任务管理器", "用户帐户控制", "用户账户控制", "控制面板", "任务计划程序"}},
        {"ja", {"Windows", "エクスプローラー", "ごみ箱", "タスク マネージャー", "タスクマネージャー", "ユーザー アカウント制御",
                "コントロール パネル", "タスク スケジューラ"}},
        {"ko", {"Windows", "파일 탐색기", "작업 관리자", "사용자 계정 컨트롤", "제어판", "작업 스케줄러"}},
    };
    // Texts about Windows itself, which may name it.
    const std::set<std::string> about_windows = {};

    // Every catalog must have a list of names, or its texts would go unchecked.
    ASSERT_EQ(replaced.size(), table().size());
    for (const auto& [code, catalog] : table()) {
        ASSERT_TRUE(replaced.contains(code)) << code;
        for (const auto& [key, text] : catalog) {
            // Only texts this build shows are searched; the about_windows set is empty, so no
            // shown text is exempt. The search is a plain substring match on bytes.
            if (!shown_on_this_build(catalog, key) || about_windows.contains(key)) continue;
            for (auto name : replaced.at(code))
                EXPECT_EQ(text.find(name), std::string::npos) << code << " " << key << " names " << name << ": " << text;
        }
    }
}

// Every error key written out in the native sources has a text in each catalog, so that a page
// never shows a bare key.
TEST(Catalogs, EveryErrorKeyTheNativeSideRaisesHasItsTexts) {
    // Matches a quoted literal "error." followed by a lower-case word and at least one more dotted
    // part, so "error.asset.damaged" matches and a bare "error.x" does not.
    const std::regex literal(R"re("(error\.[a-z_]+(?:\.[A-Za-z0-9_]+)+)")re");
    std::set<std::string> raised;
    for (const char* folder : {"app", "core", "modules", "platform"}) {
        // Walks the native source folders under BRISKLET_SOURCE_DIR and scans only regular .cpp
        // and .h files.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(BRISKLET_SOURCE_DIR) / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            std::ifstream in(entry.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) raised.insert((*it)[1]);
        }
    }
    // More than 50 keys shows the folders were actually read; an empty scan would otherwise pass
    // the loop below without checking anything.
    ASSERT_GT(raised.size(), 50u) << "the sources were not found under " << BRISKLET_SOURCE_DIR;
    // One known key confirms the pattern finds real literals.
    EXPECT_TRUE(raised.contains("error.reminder.thread"));
    for (const auto& [code, catalog] : table()) {
        for (const auto& key : raised) EXPECT_TRUE(catalog.contains(key)) << code << " lacks " << key;
    }
}
