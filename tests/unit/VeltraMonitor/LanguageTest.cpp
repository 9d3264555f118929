// The monitor's language from the user's locale name.
#include <gtest/gtest.h>

#include "texts/MonitorTexts.h"

namespace {

using kora::monitor::UiLanguage;

TEST(MonitorLanguage, followsTheLocaleName) {
    struct Case {
        const char* locale;
        UiLanguage language;
    };
    const Case cases[] = {
        {"zh_TW.UTF-8", UiLanguage::tradChinese},
        {"zh_HK.Big5", UiLanguage::tradChinese},
        {"zh_CN.UTF-8", UiLanguage::simpChinese},
        {"zh_SG.GBK", UiLanguage::simpChinese},
        {"Chinese (Simplified)_China.936", UiLanguage::simpChinese},
        {"Chinese (Traditional)_Taiwan.950", UiLanguage::tradChinese},
        {"ja_JP.UTF-8", UiLanguage::japanese},
        {"JA", UiLanguage::japanese},
        {"English_United States.1252", UiLanguage::english},
        {"de_DE.UTF-8", UiLanguage::english},
        {"C", UiLanguage::english},
        {"", UiLanguage::english},
    };
    for (const auto& c : cases) EXPECT_EQ(kora::monitor::detectLanguage(c.locale), c.language) << c.locale;
}

TEST(MonitorLanguage, textsComeInTheChosenLanguageAndEnglishForUnknownRows) {
    using kora::monitor::MonitorText;
    EXPECT_STREQ(kora::monitor::monitorText(MonitorText::stop, UiLanguage::japanese), "停止する");
    EXPECT_STREQ(kora::monitor::monitorText(MonitorText::restart, UiLanguage::tradChinese), "重新啟動");
    EXPECT_STREQ(kora::monitor::monitorTextRow(99, UiLanguage::english), "");
}

} // namespace
