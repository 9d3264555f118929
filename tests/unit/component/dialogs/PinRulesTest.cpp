// The PIN rules of flag 0x40 and the language rule, over tables of cases.
#include <string>

#include <gtest/gtest.h>

#include "component/ComponentCodes.h"
#include "dialogs/Language.h"
#include "dialogs/PinRules.h"

namespace {

using namespace kora::dialogs;

bool follows(const std::string& pin) {
    return pinFollowsRules({reinterpret_cast<const std::uint8_t*>(pin.data()), pin.size()});
}

TEST(PinRules, refuseShortLongForeignAndRunsAndAcceptTheRest) {
    struct Case {
        const char* pin;
        bool accepted;
    };
    const Case cases[] = {
        {"a1b2c3", true},
        {"Zx9Zx9Zx9Zx9Zx9Zx9Zx", true},   // 20 characters
        {"a1b2c", false},                 // five characters
        {"a1b2c3a1b2c3a1b2c3a1b", false}, // 21
        {"123456", false},                // six ascending
        {"x234567", false},               // ascending run inside
        {"12345x", true},                 // five ascending only
        {"aaaaaa", false},                // six equal
        {"QQQQQ1", true},                 // five equal only
        {"ab567890", false},              // the digits five to nine followed by zero
        {"a1b2 c3", false},               // blank
        {"a1b2-c3", false},               // sign
        {"a1b2c\xC3\xA9", false},         // letter outside a-z
        {"yz{|}~", false},                // ascending codes that are not letters
    };
    for (const auto& c : cases)
        EXPECT_EQ(follows(c.pin), c.accepted) << c.pin;
}

TEST(Language, everySettingNameOfTheTableChoosesItsLanguageAndDefaultFollowsTheLocale) {
    for (const auto& language : kora::kLanguages) {
        EXPECT_EQ(selectLanguage(language.settingName), kora::component::kOk) << language.settingName;
        EXPECT_EQ(currentLanguage(), language.id) << language.settingName;
    }
    ASSERT_EQ(selectLanguage("gb"), kora::component::kOk);
    EXPECT_EQ(selectLanguage("klingon"), kora::component::kNotSupported);
    EXPECT_EQ(currentLanguage(), kora::LanguageId::simpChinese) << "an unknown name changes nothing";
    EXPECT_EQ(selectLanguage(nullptr), kora::component::kBadArgument);
    setenv("LC_ALL", "ja_JP.UTF-8", 1);
    EXPECT_EQ(selectLanguage("default"), kora::component::kOk);
    EXPECT_EQ(currentLanguage(), kora::LanguageId::japanese);
    unsetenv("LC_ALL");
}

} // namespace
