#pragma once
// Pieces of the log writer that tests drive directly: the settings-file reader, the
// dated file name, the clock and the rollover index.
#include <string>

namespace kora::log {

inline constexpr const char* kSettingsSection = "KoraVeltra";
inline constexpr const char* kSettingsFileName = "KoraVeltra.ini";

// Reads one key of a section of the settings file. 0 with the value in `value`, or
// 101 (file cannot be opened, or refused because another user could have planted or
// changed it: see platform::readTrustedSettingsFile), 102 (section not found), 103 (key not found),
// 104 (value has `bufferSize` characters or more, so it does not fit with its NUL).
int readLogSetting(const std::string& settingsPath, const char* section, const char* key,
                   std::size_t bufferSize, std::string& value);

struct LogTime {
    int year, month, day, hour, minute, second, millisecond;
};

// The day's file name for a configured path: "<stem>_<yyyymmdd>[_<index>]<.ext>".
std::string datedLogFileName(const std::string& configuredPath, const LogTime& date, int rolloverIndex);

// Replaces the clock (nullptr restores the local wall clock).
void setLogClockForTesting(LogTime (*clock)());
int logRolloverIndex() noexcept;

// Clears the initialised flag and the level so that a later LxLog_Init can run again.
void resetLxLog();

} // namespace kora::log
