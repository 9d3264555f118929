/*
 * Builds a free screenshot path on the desktop from the localized word and the local time,
 * numbering copies while the plain name is taken.
 */
#include "ScreenshotName.h"

#include <cstdio>
#include <string>

#include "platform/Files.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {

std::filesystem::path screenshotFileName(const std::filesystem::path& desktop, LanguageId language,
                                         const std::tm* localTime) {
    std::string time = "Unknow time";
    if (localTime != nullptr) {
        char text[64];
        std::snprintf(text, sizeof text, "%d-%02d-%02d %02d-%02d-%02d", localTime->tm_year + 1900,
                      localTime->tm_mon + 1, localTime->tm_mday, localTime->tm_hour, localTime->tm_min,
                      localTime->tm_sec);
        time = text;
    }
    const std::string stem = std::string("KoraVeltra ") + monitorText(MonitorText::screenshots, language) + " " + time;
    auto file = desktop / (stem + ".png");
    constexpr int kMaxCopies = 1000;
    // Only FilePresence::absent ends the search early, so any other probe result moves on to the
    // next number; once 1000 is reached, the last name is returned even if it exists.
    for (int copy = 2; copy <= kMaxCopies && platform::probeFile(file) != platform::FilePresence::absent; ++copy) {
        file = desktop / (stem + " (" + std::to_string(copy) + ").png");
    }
    return file;
}

} // namespace kora::monitor
