/*
 * Checks readLogSetting against a table of settings-file texts. Each case writes its text to a
 * temporary KoraVeltra.ini and reads one key of the KoraVeltra section, using the buffer size the
 * writer uses for that key. It then compares the return code and, only on success, the value. A
 * missing file must give kLxLogFileNotOpened. datedLogFileName must put the date, and any non-zero
 * rollover index, before the last dot of the file name, and cut the result to 127 characters.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "TempFolder.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/LogInternals.h"

namespace {

using kora::log::readLogSetting;

// One row of the table: the case name, the file text, the key read, the expected return code (0 on
// success) and the value, which is compared only when that code is 0.
struct SettingCase {
    const char* name;
    const char* fileText;
    const char* key;
    int expectedResult;
    const char* expectedValue;
};

// The last two rows bound the 16-byte level buffer. Fifteen characters fit, and sixteen give
// kLxLogValueTooLong. A double-quoted value runs to the last quote on its line, dropping the
// blanks before it and the text after it.
const SettingCase kSettingCases[] = {
    {"plainValue", "[KoraVeltra]\nLog Level=5\n", "Log Level", 0, "5"},
    {"sectionWithBlanksAndLowerCase", "  [ koraveltra ]  \nLog Level=4\n", "Log Level", 0, "4"},
    {"keyComparedWithoutCase", "[KoraVeltra]\nlog level=3\n", "Log Level", 0, "3"},
    {"blanksAroundEqualsGiveNoKey", "[KoraVeltra]\nLog Level = 5\n", "Log Level", kLxLogKeyNotFound, ""},
    {"keyMustStartInFirstColumn", "[KoraVeltra]\n Log Level=5\n", "Log Level", kLxLogKeyNotFound, ""},
    {"commentIsSkipped", "[KoraVeltra]\n;Log Level=5\nLog Level=2\n", "Log Level", 0, "2"},
    {"valueKeepsBlanks", "[KoraVeltra]\nLog File=/tmp/my log.txt  \n", "Log File", 0, "/tmp/my log.txt  "},
    {"doubleQuotesUpToLastQuote", "[KoraVeltra]\nLog File=  \"/tmp/a \"b\".txt\" tail\n", "Log File", 0,
     "/tmp/a \"b\".txt"},
    {"singleQuotes", "[KoraVeltra]\nLog File='/tmp/x.txt'\n", "Log File", 0, "/tmp/x.txt"},
    {"crlfLineEnds", "[KoraVeltra]\r\nLog Level=5\r\n", "Log Level", 0, "5"},
    {"otherSectionIgnored", "[Other]\nLog Level=5\n[KoraVeltra]\nLog File=x\n", "Log Level",
     kLxLogKeyNotFound, ""},
    {"readingStopsAtNextSection", "[KoraVeltra]\nLog File=x\n[Next]\nLog Level=5\n", "Log Level",
     kLxLogKeyNotFound, ""},
    {"noSection", "Log Level=5\n", "Log Level", kLxLogSectionNotFound, ""},
    {"valueTooLongForBuffer", "[KoraVeltra]\nLog Level=1234567890123456\n", "Log Level", kLxLogValueTooLong,
     ""},
    {"valueThatJustFits", "[KoraVeltra]\nLog Level=123456789012345\n", "Log Level", 0, "123456789012345"},
};

class LogSettingsFile : public testing::TestWithParam<SettingCase> {};

TEST_P(LogSettingsFile, readsTheKeyOfTheSectionByTheFileRules) {
    const auto& c = GetParam();
    kora::test::TempFolder folder;
    const auto path = (folder / "KoraVeltra.ini").string();
    // Binary mode writes the text byte for byte, so the crlfLineEnds case really has \r\n line
    // ends.
    std::ofstream(path, std::ios::binary) << c.fileText;

    std::string value;
    // The writer's buffers: 128 bytes for the file path, 16 for the level.
    const std::size_t bufferSize = std::string_view(c.key) == "Log File" ? 128 : 16;
    EXPECT_EQ(readLogSetting(path, "KoraVeltra", c.key, bufferSize, value), c.expectedResult);
    // A failed read leaves value unchecked, because its content is not part of the contract.
    if (c.expectedResult == 0) {
        EXPECT_EQ(value, c.expectedValue);
    }
}

// The name generator turns each row's name into the test's suffix, so a failure names its case.
INSTANTIATE_TEST_SUITE_P(Cases, LogSettingsFile, testing::ValuesIn(kSettingCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LogSettingsFileMissing, givesFileNotOpened) {
    std::string value;
    EXPECT_EQ(readLogSetting("/nonexistent/KoraVeltra.ini", "KoraVeltra", "Log Level", 16, value),
              kLxLogFileNotOpened);
}

struct FileNameCase {
    const char* path;
    int index;
    const char* expected;
};

TEST(DatedLogFileName, insertsDateAndRolloverIndexBeforeTheExtension) {
    // Only the date of march5 reaches the names. Its 2024, 3, 5 becomes 20240305, and the index is
    // appended only when it is above 0.
    const kora::log::LogTime march5{2024, 3, 5, 10, 0, 0, 0};
    const FileNameCase cases[] = {
        {"/logs/app.txt", 0, "/logs/app_20240305.txt"},
        {"/logs/app", 0, "/logs/app_20240305"},
        {"/logs/app.txt", 1, "/logs/app_20240305_1.txt"},
        {"/logs/app.tar.gz", 2, "/logs/app.tar_20240305_2.gz"},
        {"/logs/app", 3, "/logs/app_20240305_3"},
        {"/home/u.name/log", 0, "/home/u.name/log_20240305"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kora::log::datedLogFileName(c.path, march5, c.index), c.expected) << c.path;
}

TEST(DatedLogFileName, isCutTo127Characters) {
    // The path is 205 characters before the date is added, far over the limit. The result must be
    // exactly 127 characters, so the cut is checked, not just an upper bound.
    const std::string longPath = "/" + std::string(200, 'a') + ".txt";
    EXPECT_EQ(kora::log::datedLogFileName(longPath, {2024, 1, 2, 0, 0, 0, 0}, 0).size(), 127u);
}

} // namespace
