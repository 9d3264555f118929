#pragma once
// The monitor's texts in its four languages, by row number as the menu, notices and
// About box use them.
#include <string>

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
    tradChinese = 14,
    english = 15,
    japanese = 16,
    simpChinese = 17,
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

inline constexpr int kMonitorTextRows = 35;

// The row in the language (English for a row or language the table lacks).
const char* monitorText(MonitorText row, UiLanguage language);
const char* monitorTextRow(int row, UiLanguage language);
// The row in the current uiLanguage.
const char* monitorText(MonitorText row);

// The language's own name row (14-17).
MonitorText languageNameText(UiLanguage language);

// The user's language from the locale name (LC_ALL, LC_MESSAGES, LANG): a name with
// "chinese" (Simplified when it also says "simplified") or a zh_ name (Simplified for
// CN and SG, or a "hans" script), "english", a name starting "ja", else English. Logs
// "Detect language: " and the language chosen.
UiLanguage detectLanguage(const std::string& localeName);
// The locale name the monitor's messages follow.
std::string messagesLocaleName();

} // namespace kora::monitor
