#pragma once
// The monitor's texts in the languages of VeltraUtil/Languages.h, by row number as the
// menu, notices and About box use them.
#include <cstddef>
#include <string>

#include "VeltraUtil/Languages.h"

#include "MonitorState.h"

namespace kora::monitor {

enum class MonitorText : int {
    aboutTemplate = 1,
    turnedOn = 2,
    turnedOff = 3,
    start = 6,
    stop = 7,
    restart = 8,
    about = 10,
    language = 12,
    quit = 13,
    // 14-17 name the languages: Language::monitorNameText
    systemHint = 18,
    screenshots = 19,
    screenshotSaved = 20,
    alreadyRestarted = 21,
    turnOffDebugMode = 23,
    turnOnDebugMode = 24,
    version = 25,
    switchTo = 27,
    aboutTemplateDebug = 28,
    portsHeldByOtherUser = 35,
};

inline constexpr std::size_t kMonitorTextRows = 35;

// The row in the language ("" for a row the table lacks).
const char* monitorText(MonitorText row, LanguageId language);
const char* monitorTextRow(int row, LanguageId language);
// The row in the current uiLanguage.
const char* monitorText(MonitorText row);

// The language's name (its row of 14-17) in the current uiLanguage.
const char* languageNameText(LanguageId language);

// The user's language from the locale name by the rules of VeltraUtil/Languages.h.
// Logs "Detect language: " with the name lower-cased, then "Language: " with the
// language, or "Language (default): " with English when no rule matches.
LanguageId detectLanguage(const std::string& localeName);

} // namespace kora::monitor
