/*
 * Checks call_failure_notice, which turns a failed call's Message into a titled notice in a given
 * language, or into nothing. An awake failure gives a notice whether or not the user asked for the
 * call. A call to a switched-off module gives one only when asked, so background calls stay
 * silent.
 */
#include "app/call_failure.h"

#include <gtest/gtest.h>

using namespace brisklet;

TEST(CallFailure, TheNoticeSaysWhyInTheLanguageAndBackgroundCallsToASwitchedOffModuleSayNothing) {
    const Message failed = Message("error.awake.failed").with("detail", "no logind");
    const Message off = Message("error.module.not_running").with("id", "pet.desktop");
    struct Case {
        const Message* error;
        bool asked;
        const char* language;
        std::optional<std::string> body;
    };
    const Case cases[] = {
        {&failed, true, "en", "Could not keep the computer awake: no logind"},
        {&failed, false, "en", "Could not keep the computer awake: no logind"},
        {&off, true, "en", "The pet.desktop module is switched off. Turn it on in Settings."},
        {&off, false, "en", std::nullopt},
    };
    // Bodies are compared whole, so in English the detail's place after the colon is part of the
    // check.
    for (const Case& c : cases) {
        const auto notice = app::call_failure_notice(c.language, *c.error, c.asked);
        ASSERT_EQ(notice.has_value(), c.body.has_value()) << c.error->key() << " " << c.asked;
        if (!notice) continue;
        EXPECT_EQ(notice->title, "Brisklet could not do that");
        EXPECT_EQ(notice->body, *c.body);
    }
    const auto japanese = app::call_failure_notice("ja", failed, true);
    ASSERT_TRUE(japanese);
    EXPECT_EQ(japanese->title, "Brisklet はその操作を実行できませんでした");
    // Our sentence alone: the system's English text has no place in a Japanese one.
    EXPECT_EQ(japanese->body, "コンピュータをスリープさせないようにできませんでした");
}
