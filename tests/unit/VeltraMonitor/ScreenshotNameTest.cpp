// The names Print key screenshots are saved under.
#include <gtest/gtest.h>

#include <fstream>

#include "ScreenshotName.h"
#include "TempFolder.h"

namespace {

using kora::LanguageId;

// The test shows that screenshotFileName builds the name from the given time and language, adds "
// (2)" before the extension once the plain name exists, and uses a fixed text in place of the time
// when the time pointer is null.
TEST(ScreenshotName, namesTheTimeInTheLanguageAndNeverTakesAnExistingFile) {
    kora::test::TempFolder desktop;
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 0;
    time.tm_mday = 5;
    time.tm_hour = 7;
    time.tm_min = 3;
    time.tm_sec = 9;
    const auto first = kora::monitor::screenshotFileName(desktop.path(), LanguageId::english, &time);
    EXPECT_EQ(first, desktop / "KoraVeltra Screenshots 2026-01-05 07-03-09.png");
    // Creating the file takes the first name, so the next call with the same time must choose the
    // numbered one.
    std::ofstream(first) << "taken";
    EXPECT_EQ(kora::monitor::screenshotFileName(desktop.path(), LanguageId::english, &time),
              desktop / "KoraVeltra Screenshots 2026-01-05 07-03-09 (2).png");
    EXPECT_EQ(kora::monitor::screenshotFileName(desktop.path(), LanguageId::tradChinese, nullptr),
              desktop / "KoraVeltra 螢幕截圖 Unknow time.png");
}

} // namespace
