#include "app/i18n/i18n.h"

#include <gtest/gtest.h>

using namespace brisklet;

TEST(I18n, MatchingTags) {
    struct Case {
        std::string_view tag;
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

TEST(I18n, ResolvingTheLanguage) {
    using Languages = std::optional<std::vector<std::string>>;
    int asked = 0;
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
        asked = 0;
        EXPECT_EQ(i18n::resolve_language(c.stored, system(c.system)), c.want) << c.stored.value_or("(system)");
        EXPECT_EQ(asked, c.stored ? 0 : 1) << "the system is asked only when nothing is stored";
    }
}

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

TEST(I18n, FillingPlaceholders) {
    EXPECT_EQ(i18n::fill(i18n::translate("en", "tray.update"), "version", "0.4.0"),
              "🆕 Brisklet 0.4.0 is out: see what's new");
    EXPECT_EQ(i18n::fill("{a} and {a}, not {ab}", "a", "{a}"), "{a} and {a}, not {ab}");
    EXPECT_EQ(i18n::fill("{a} and {a}", "a", "x"), "x and x");
    EXPECT_EQ(i18n::fill("no placeholder", "a", "x"), "no placeholder");
}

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
        const i18n::Locale table[] = {{"en", "{}"}, {"ja", c.catalog}};
        EXPECT_EQ(i18n::load_locales(table).ok(), c.loads) << c.catalog;
    }
}
