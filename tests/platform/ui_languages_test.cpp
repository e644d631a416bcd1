/*
 * Tests how the preferred UI languages are taken from LANGUAGE, LC_ALL, LC_MESSAGES and LANG. Each
 * case sets or clears all four variables before the call, so it sees only the environment it
 * lists.
 */
#include "platform/ui_languages.h"

#include <stdlib.h>

#include <gtest/gtest.h>

using namespace brisklet;

namespace {

using Languages = std::optional<std::vector<std::string>>;

// A null member means the variable is unset; an empty string sets it empty, which one case shows
// is passed over like an unset one.
struct Environment {
    const char* language;
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
};

Languages languages_with(const Environment& env) {
    const std::pair<const char*, const char*> vars[] = {
        {"LANGUAGE", env.language}, {"LC_ALL", env.lc_all}, {"LC_MESSAGES", env.lc_messages}, {"LANG", env.lang}};
    for (const auto& [name, value] : vars) {
        // setenv is called with overwrite set, so a value left by the previous case is replaced.
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    return platform::preferred_ui_languages();
}

}  // namespace

TEST(UiLanguages, FromTheLocaleEnvironment) {
    struct Case {
        Environment env;
        Languages want;
    };
    // C and POSIX give no language; codeset and @modifier are cut, so ja_JP.UTF-8 gives ja_JP;
    // LC_ALL wins over LC_MESSAGES and LANG; and the LANGUAGE list keeps its order, drops empty
    // items, and has the LANG language appended.
    const Case cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, std::nullopt},
        {{nullptr, nullptr, nullptr, "C.UTF-8"}, std::nullopt},
        {{nullptr, nullptr, nullptr, "ja_JP.UTF-8"}, Languages({"ja_JP"})},
        {{nullptr, "ko_KR.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}, Languages({"ko_KR"})},
        {{nullptr, "", "fr_FR.UTF-8", "ja_JP.UTF-8"}, Languages({"fr_FR"})},
        {{"fr_FR:ja::en_US", nullptr, nullptr, "de_DE.UTF-8"}, Languages({"fr_FR", "ja", "en_US", "de_DE"})},
        {{"sr_RS@latin", nullptr, nullptr, "POSIX"}, Languages({"sr_RS"})},
    };
    // Each case is labelled by its LANG, or by "-" when LANG is unset.
    for (const auto& c : cases) EXPECT_EQ(languages_with(c.env), c.want) << (c.env.lang ? c.env.lang : "-");
}
