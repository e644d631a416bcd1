/*
 * Checks the localisation layer from tag to sentence. match_locale maps a raw language tag to one
 * of the four catalog codes, and resolve_language chooses between a stored choice and the system's
 * list. translate and fill look up and substitute text, translate_message renders a keyed Message
 * with its parameters and any system error detail, and load_locales validates catalog JSON. The
 * expected strings are the shipped catalog texts, so changing a catalog text means changing the
 * matching row here.
 */
#include "app/i18n/i18n.h"

#include <gtest/gtest.h>

using namespace brisklet;

// Matching ignores case and accepts both '-' and '_' as separators. The primary subtag must equal
// a code exactly, so "english" and "e" match nothing. Every Chinese tag shown, including zh-TW and
// zh_Hant, lands on zh-CN.
TEST(I18n, MatchingTags) {
    struct Case {
        std::string_view tag;
        // nullopt means the tag matches no supported language.
        std::optional<std::string_view> want;
    };
    const Case cases[] = {
        {"en", "en"},       {"EN", "en"},       {"en-US", "en"},    {"en_GB", "en"},   {"zh-cn", "zh-CN"},
        {"ZH-cn", "zh-CN"}, {"zh-TW", "zh-CN"}, {"zh_Hant", "zh-CN"}, {"zh", "zh-CN"},  {"ja-JP", "ja"},
        {"ja", "ja"},       {"ko_KR", "ko"},    {"KO", "ko"},       {"fr-FR", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"english", std::nullopt}, {"e", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::match_locale(c.tag), c.want) << c.tag;
}

// A stored language wins when it matches (ko-KR gives ko). An unmatched stored value such as "fr"
// gives English without looking at the system list. With nothing stored, the first matching entry
// of the system list is used, skipping unmatched and empty entries, and an empty or absent list
// gives English.
TEST(I18n, ResolvingTheLanguage) {
    using Languages = std::optional<std::vector<std::string>>;
    int asked = 0;
    // Builds the callback handed to resolve_language; each call bumps asked. asked is captured by
    // reference and answer by value, so the inner lambda stays valid after system returns.
    auto system = [&asked](Languages answer) {
        return [&asked, answer] {
            ++asked;
            return answer;
        };
    };
    struct Case {
        std::optional<std::string> stored;
        Languages system;
        std::string_view want;
    };
    // Trace of the fourth row: fr-FR matches nothing, ja-JP matches ja, and the search stops there
    // before reaching en-US.
    const Case cases[] = {
        {"fr", Languages({"ja-JP"}), "en"},
        {"ko-KR", Languages({"ja-JP"}), "ko"},
        {"zh-CN", std::nullopt, "zh-CN"},
        {std::nullopt, Languages({"fr-FR", "ja-JP", "en-US"}), "ja"},
        {std::nullopt, Languages({"", "zh_TW"}), "zh-CN"},
        {std::nullopt, Languages({"fr-FR", "de"}), "en"},
        {std::nullopt, Languages(std::vector<std::string>{}), "en"},
        {std::nullopt, std::nullopt, "en"},
    };
    for (const auto& c : cases) {
        // Reset for each row because every callback shares the one counter.
        asked = 0;
        EXPECT_EQ(i18n::resolve_language(c.stored, system(c.system)), c.want) << c.stored.value_or("(system)");
        // The check is on whether a value is stored, not whether it matched, so an unmatched
        // stored "fr" must still not consult the system.
        EXPECT_EQ(asked, c.stored ? 0 : 1) << "the system is asked only when nothing is stored";
    }
}

// Lookup goes from the requested catalog, to English, to the key itself. An unsupported code such
// as de gets the English text, and a key that no catalog holds comes back unchanged.
TEST(I18n, TranslatingFallsBackToEnglishThenToTheKey) {
    EXPECT_EQ(i18n::translate("en", "tray.quit"), "Quit Brisklet");
    EXPECT_EQ(i18n::translate("ko", "tray.quit"), "Brisklet 종료");
    EXPECT_EQ(i18n::translate("zh-CN", "tray.quit"), "退出 Brisklet");
    EXPECT_EQ(i18n::translate("ja", "tray.quit"), "Brisklet を終了");
    EXPECT_EQ(i18n::translate("de", "tray.quit"), "Quit Brisklet");
    EXPECT_EQ(i18n::translate("ko", "no.such.key"), "no.such.key");
    EXPECT_EQ(i18n::translate("en", "module.search.description").find("Spotlight") != std::string::npos, true)
        << "the plain text, never its platform variant";
}

// fill replaces every whole {name} and leaves {ab} alone when the name is a. It does not rescan
// what it inserted, so putting the literal {a} in for a gives the input back instead of looping.
TEST(I18n, FillingPlaceholders) {
    EXPECT_EQ(i18n::fill(i18n::translate("en", "tray.update"), "version", "0.4.0"),
              "🆕 Brisklet 0.4.0 is out: see what's new");
    EXPECT_EQ(i18n::fill("{a} and {a}, not {ab}", "a", "{a}"), "{a} and {a}, not {ab}");
    EXPECT_EQ(i18n::fill("{a} and {a}", "a", "x"), "x and x");
    EXPECT_EQ(i18n::fill("no placeholder", "a", "x"), "no placeholder");
}

// Each catalog decides which parameters it shows: the English text includes the detail while the
// ja, zh-CN and ko texts drop it. An unsupported language gets the English rendering.
TEST(I18n, TranslatingAMessageWithItsParameters) {
    const Message read = Message("error.config.read").with("path", "/home/ann/.config/Brisklet/config.toml").with("detail", "invalid UTF-8");
    struct Case {
        std::string_view language;
        Message message;
        std::string_view want;
    };
    // Traces: in ko, os error 28 becomes the Korean full-drive sentence and the system text is
    // left out. In English, os error 13 gets its sentence plus the system text in brackets with
    // "(os error 13)" removed. An unrecognised code (74) passes through verbatim, and an "(os
    // error N)" inside path is not interpreted.
    const Case cases[] = {
        {"en", read, "Could not read the settings file /home/ann/.config/Brisklet/config.toml: invalid UTF-8"},
        {"ja", read, "設定ファイル /home/ann/.config/Brisklet/config.toml を読み込めませんでした"},
        {"zh-CN", read, "无法读取设置文件 /home/ann/.config/Brisklet/config.toml"},
        {"ko", read, "설정 파일 /home/ann/.config/Brisklet/config.toml을(를) 읽지 못했습니다"},
        {"de", read, "Could not read the settings file /home/ann/.config/Brisklet/config.toml: invalid UTF-8"},
        // A value is put in as it is, even when it looks like a placeholder; a missing one stays.
        {"en", Message("error.config.read").with("path", "/{detail}/a").with("detail", "{path}"),
         "Could not read the settings file /{detail}/a: {path}"},
        {"en", Message("error.config.read").with("path", "/x"), "Could not read the settings file /x: {detail}"},
        // A key no catalog holds still reads as a sentence, with the whole message as its detail.
        {"en", Message("error.no.such").with("detail", "d"), "Something went wrong: error.no.such detail=d"},
        {"ko", Message("error.no.such"), "문제가 발생했습니다: error.no.such"},
        // A common system error in the detail is told in the language before the system's text,
        // which follows in brackets without its number.
        {"ko", Message("error.config.write").with("detail", "No space left on device (os error 28)"),
         "설정을 저장하지 못했습니다: 드라이브에 남은 공간이 없습니다."},
        {"en", Message("error.config.write").with("detail", "/a: Permission denied (os error 13)"),
         "Could not save settings: You do not have permission for this. (/a: Permission denied)"},
        {"en", Message("error.config.write").with("detail", "Bad message (os error 74)"),
         "Could not save settings: Bad message (os error 74)"},
        {"en", Message("error.config.read").with("path", "/x (os error 28)").with("detail", "d"),
         "Could not read the settings file /x (os error 28): d"},
    };
    // display() names the failing message in the test output.
    for (const auto& c : cases) EXPECT_EQ(i18n::translate_message(c.language, c.message), c.want) << c.message.display();
}

// Each failure reads our sentence in the person's language first, the system's own text after it
// in brackets; in a language other than English only the system error's sentence is told.
TEST(I18n, FailuresLeadWithOurSentence) {
    struct Case {
        const char* language;
        Message message;
        std::string_view want;
    };
    // The rows show how much of the detail survives for each kind of message. Network errors
    // ignore the detail entirely, and reveal_failed uses the name parameter rather than the path.
    // Outside English, a detail with no recognised system error is dropped together with its
    // lead-in. A detail holding only "(os error 30)" gives the sentence with no empty bracket.
    const Case cases[] = {
        {"ja", Message("error.shortcut.taken").with("accelerator", "Alt+Space"),
         "ショートカットを設定できませんでした: Alt+Space はほかのプログラムが使用しています。"},
        {"ko", Message("error.shortcut.taken").with("accelerator", "Alt+Space"),
         "단축키를 설정할 수 없습니다: Alt+Space은(는) 다른 프로그램이 이미 사용하고 있습니다."},
        {"ja",
         Message("error.disk.trash_failed")
             .with("path", "/home/a/x")
             .with("detail", "cannot move it into the trash: Operation not permitted (os error 1)"),
         "/home/a/x をゴミ箱に移動できませんでした: この操作は許可されていません。"},
        {"ja",
         Message("error.network.offline")
             .with("detail", "curl: (7) Failed to connect to example.org port 443: Connection refused"),
         "サーバーに接続できませんでした。このコンピューターがインターネットにつながっているか確認してください。"},
        // A network failure is the program's sentence alone, whatever the network tool said.
        {"en", Message("error.network.too_large").with("detail", "curl: (63) Maximum file size exceeded"),
         "The server sent more than Brisklet takes from it, so Brisklet stopped."},
        {"ja",
         Message("error.search.open_no_terminal")
             .with("path", "/a.sh")
             .with("detail", "Unable to find terminal required for application"),
         "開けませんでした: この種類のファイルを開くアプリはターミナルで動きますが、ターミナルのプログラムがインストールされ"
         "ていません。"},
        {"ja", Message("error.disk.reveal_failed").with("path", "/home/a/b/c.txt").with("name", "c.txt").with("detail", "bus; launch"),
         "「c.txt」をファイル マネージャーで表示できませんでした。"},
        {"ja", Message("error.search.preview_failed").with("detail", "No such file or directory (os error 2)"),
         "このファイルをプレビューできませんでした: ファイルまたはフォルダーが見つかりません。"},
        // Inside a bracket of the text already, the system's text takes no second one.
        {"ko", Message("error.ling.save_failed").with("detail", "No space left on device (os error 28)"),
         "Ling을 저장하지 못했어요(드라이브에 남은 공간이 없습니다.)."},
        // Without a sentence of its own, the system's text goes in another language, and what
        // introduced it with it.
        {"ja", Message("error.ling.save_failed").with("detail", "disk full"), "Ling を保存できませんでした。"},
        {"ko", Message("error.ling.save_failed").with("detail", "disk full"), "Ling을 저장하지 못했어요."},
        // Nothing but the number: the sentence alone.
        {"en", Message("error.config.write").with("detail", "(os error 30)"),
         "Could not save settings: The drive can only be read."},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::translate_message(c.language, c.message), c.want) << c.message.display();
}

// A catalog must be one flat JSON object of string values, with no duplicate key and nothing after
// it but whitespace. An empty document is refused.
TEST(I18n, LoadingRefusesCatalogsThatAreNotObjectsOfStrings) {
    struct Case {
        std::string_view catalog;
        bool loads;
    };
    const Case cases[] = {
        {R"({"a.b": "x"})", true},
        {"{}\n  ", true},
        {R"({"a.b": 1})", false},
        {R"({"a": {"b": "x"}})", false},
        {R"(["x"])", false},
        {R"({"a.b": "x"} x)", false},
        {R"({"a.b": "x", "a.b": "y"})", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // English is always a valid empty catalog and the row's text is loaded as ja, so a refusal
        // can only come from the row.
        const i18n::Locale table[] = {{"en", "{}"}, {"ja", c.catalog}};
        // Only ok() is checked; which error is reported is not pinned.
        EXPECT_EQ(i18n::load_locales(table).ok(), c.loads) << c.catalog;
    }
}
