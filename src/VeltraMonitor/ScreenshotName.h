#pragma once
// The file a Print key screenshot is saved as.
#include <ctime>
#include <filesystem>

#include "MonitorState.h"

namespace kora::monitor {

// "<desktop>/KoraVeltra <Screenshots> YYYY-MM-DD hh-mm-ss.png" ("Unknow time" without a
// clock); a name already taken gets " (2)", " (3)" ... so no earlier screenshot is lost.
std::filesystem::path screenshotFileName(const std::filesystem::path& desktop, LanguageId language,
                                         const std::tm* localTime);

} // namespace kora::monitor
