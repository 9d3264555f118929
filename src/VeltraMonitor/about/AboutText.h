#pragma once
// The About box's text: the template of the current language with the names, versions and
// the installed-component list filled in.
#include <filesystem>
#include <string>

#include "MonitorState.h"

namespace kora::monitor {

inline constexpr const char* kServerVersion = "1.0.23.0510";
inline constexpr const char* kMonitorVersion = "1.0.20.0309";
inline constexpr const char* kPublisher = "Kora Veltra Project";
// The list keeps whole lines up to this many characters.
inline constexpr std::size_t kMaxInstalledListCharacters = 1023;

// One line "<name> <Version:><version> \n" per component found under the folder: every
// file whose name ends in "DisplayName.txt" with the "Version.txt" beside it, both Big5
// (code page 950) text. Sub-folders are walked; links are not followed.
std::string installedComponentList(const std::filesystem::path& folder, LanguageId language);

// The template (the debug-mode one while debug mode is on) with every placeholder filled.
std::string aboutText(bool debugMode, LanguageId language, const std::string& installedList);

} // namespace kora::monitor
