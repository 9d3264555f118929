// The language table and the one locale rule every program follows.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "VeltraUtil/Languages.h"

namespace {

using kora::LanguageId;

// Both Unix names like "zh_TW.UTF-8" and Windows names like "Chinese (Simplified)_China.936" are
// covered. Bare "zh" chooses traditional Chinese and "JA" shows that case is ignored. When no rule
// matches, languageOfLocale gives null and English is the fallback.
TEST(Languages, localeNamesOfBothStylesChooseTheirLanguage) {
    struct Case {
        const char* locale;
        LanguageId language;
        bool byRule; // false: no rule matched, the fallback chose
    };
    const Case cases[] = {
        {"zh_TW.UTF-8", LanguageId::tradChinese, true},
        {"zh_HK.Big5", LanguageId::tradChinese, true},
        {"zh", LanguageId::tradChinese, true},
        {"zh_CN.UTF-8", LanguageId::simpChinese, true},
        {"zh_SG.GBK", LanguageId::simpChinese, true},
        {"zh-Hans", LanguageId::simpChinese, true},
        {"Chinese (Simplified)_China.936", LanguageId::simpChinese, true},
        {"Chinese (Traditional)_Taiwan.950", LanguageId::tradChinese, true},
        {"ja_JP.UTF-8", LanguageId::japanese, true},
        {"JA", LanguageId::japanese, true},
        {"Japanese_Japan.932", LanguageId::japanese, true},
        {"en_GB.UTF-8", LanguageId::english, true},
        {"English_United States.1252", LanguageId::english, true},
        {"de_DE.UTF-8", LanguageId::english, false},
        {"C", LanguageId::english, false},
        {"", LanguageId::english, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kora::languageOfLocaleOrFallback(c.locale), c.language) << c.locale;
        EXPECT_EQ(kora::languageOfLocale(c.locale) != nullptr, c.byRule) << c.locale;
    }
}

// For each row, the lookups by id, by number and by index must return that exact row, compared by
// address. The sets then show that no monitor command, bit, name text or setting name is used by
// two rows.
TEST(Languages, everyRowIsFoundByItsIdAndNumberAndNoKeyIsShared) {
    std::set<int> commands, bits, names;
    std::set<std::string> settings;
    for (std::size_t i = 0; i < kora::kLanguageCount; ++i) {
        const auto& language = kora::kLanguages[i];
        EXPECT_EQ(&kora::languageOf(language.id), &language);
        EXPECT_EQ(kora::languageByNumber(static_cast<int>(language.id)), &language);
        EXPECT_EQ(kora::languageIndex(language.id), i);
        commands.insert(language.monitorCommand);
        bits.insert(language.monitorBit);
        names.insert(language.monitorNameText);
        settings.insert(language.settingName);
    }
    for (const auto* keys : {&commands, &bits, &names})
        EXPECT_EQ(keys->size(), kora::kLanguageCount);
    EXPECT_EQ(settings.size(), kora::kLanguageCount);
    EXPECT_EQ(kora::languageByNumber(0), nullptr);
    // Number 0 has no row, and an unknown id falls back to the fallback row instead of failing.
    EXPECT_EQ(kora::languageOf(static_cast<LanguageId>(99)).id, kora::kFallbackLanguage);
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG. An empty value is skipped, and "C" is the
// answer when none is set. The test changes the process environment and ends by unsetting all
// three variables, so later tests see none of them.
TEST(Languages, messagesFollowTheLocaleVariablesInTheLibrarysOrder) {
    setenv("LANG", "ja_JP.UTF-8", 1);
    setenv("LC_MESSAGES", "", 1);
    unsetenv("LC_ALL");
    EXPECT_STREQ(kora::messagesLocaleName(), "ja_JP.UTF-8") << "an empty variable counts as unset";
    setenv("LC_ALL", "zh_TW", 1);
    EXPECT_STREQ(kora::messagesLocaleName(), "zh_TW");
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        unsetenv(name);
    EXPECT_STREQ(kora::messagesLocaleName(), "C");
}

} // namespace
