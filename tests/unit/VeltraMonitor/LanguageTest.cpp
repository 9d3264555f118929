// The monitor's language: chosen from the locale at start, switched by the Language
// submenu's commands of the shared language table.
#include <gtest/gtest.h>

#include "Commands.h"
#include "MonitorState.h"
#include "texts/MonitorTexts.h"

namespace {

using kora::LanguageId;
using kora::monitor::MonitorText;

TEST(MonitorLanguage, followsTheLocaleNameByTheSharedRule) {
    // Windows-style locale names and bare upper-case codes are recognised as well; a language with
    // no row of its own, such as German, falls back to English.
    EXPECT_EQ(kora::monitor::detectLanguage("Chinese (Simplified)_China.936"), LanguageId::simpChinese);
    EXPECT_EQ(kora::monitor::detectLanguage("zh_TW.UTF-8"), LanguageId::tradChinese);
    EXPECT_EQ(kora::monitor::detectLanguage("JA"), LanguageId::japanese);
    EXPECT_EQ(kora::monitor::detectLanguage("de_DE.UTF-8"), LanguageId::english);
}

TEST(MonitorLanguage, eachLanguagesMenuCommandSwitchesToItAndItsNameIsShownInTheNewLanguage) {
    for (const auto& language : kora::kLanguages) {
        // runCommand changes the shared monitorState, so each command is checked by reading
        // uiLanguage back right after it.
        kora::monitor::runCommand(language.monitorCommand);
        EXPECT_EQ(kora::monitor::monitorState().uiLanguage.load(), language.id) << language.englishName;
        // Each language's own name is the row the table gives for it in that same language.
        EXPECT_STREQ(kora::monitor::languageNameText(language.id),
                     kora::monitor::monitorTextRow(language.monitorNameText, language.id));
    }
    kora::monitor::runCommand(kora::languageOf(LanguageId::japanese).monitorCommand);
    // With Japanese active, the names of the other languages are shown in Japanese too.
    EXPECT_STREQ(kora::monitor::languageNameText(LanguageId::tradChinese), "繁体字中国語");
    // The language lives in shared state, so it is set back to English for the tests that follow.
    kora::monitor::monitorState().uiLanguage = LanguageId::english;
}

TEST(MonitorLanguage, textsComeInTheChosenLanguageAndNothingForUnknownRows) {
    EXPECT_STREQ(kora::monitor::monitorText(MonitorText::stop, LanguageId::japanese), "停止する");
    EXPECT_STREQ(kora::monitor::monitorText(MonitorText::restart, LanguageId::tradChinese), "重新啟動");
    EXPECT_STREQ(kora::monitor::monitorText(MonitorText::portsHeldByOtherUser, LanguageId::english),
                 "cannot start: its ports are held by another user's KoraVeltra (uid =Uid=)");
    // A row number beyond the row count and row 0 both yield an empty string.
    EXPECT_STREQ(kora::monitor::monitorTextRow(static_cast<int>(kora::monitor::kMonitorTextRows) + 1,
                                               LanguageId::english),
                 "");
    EXPECT_STREQ(kora::monitor::monitorTextRow(0, LanguageId::english), "");
}

} // namespace
