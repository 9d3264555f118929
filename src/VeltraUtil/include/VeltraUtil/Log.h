#pragma once
// The shared diagnostic log: the LxLog file writer and the wrappers every module calls.
#include <cwchar>

// ---- LxLog: settings file, dated files, size rollover, cross-process lock ----

constexpr int kLxLogAlreadyInitialised = -1;
constexpr int kLxLogLevelSuppressed = -2;
constexpr int kLxLogFileNotOpened = 101;
constexpr int kLxLogSectionNotFound = 102;
constexpr int kLxLogKeyNotFound = 103;
constexpr int kLxLogValueTooLong = 104;

// Reads "Log File", "Log MaxSize" and "Log Level" of section "KoraVeltra" from the
// settings file. 0 on success; -1 when already initialised; 101..104 when "Log Level"
// could not be read.
int LxLog_Init(const char* settingsPath);

// Writes one line at the level; -2 (nothing written) when the level is above the
// configured one, else 0.
int LxLog_Write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- wrappers ----

// Searches the settings file "KoraVeltra.ini" and enables logging with the prefix.
bool setLog(const char* prefixName);
void stopLog();
bool isLogEnabled() noexcept;

// The adapter's build writes every line with its own fixed prefix, whatever setLog is given.
void setLogPrefixOverride(const char* fixedPrefix);

void logNormal(const char* message, const char* data);
void logNormal(const char* message, int data);
void logNormal(const char* message, const wchar_t* data);
void logError(const char* message, const char* data);
void logError(const char* message, int data);
void logWarning(const char* message, const char* data);
void logWarning(const char* message, int data);

namespace kora::log {

// "Parameter %s is null at %s %d" at warning level.
void nullParameter(const char* parameterName, const char* sourceFile, int line);
// "Memory allocate fail at file: " + file, then "Memory allocate fail at line: " + line.
void allocationFailure(const char* sourceFile, int line);
// "reset Veltra Json at file: " + file, then "reset Veltra Json at line: " + line: the
// mark before a request's result is made anew.
void resetLine(const char* sourceFile, int line);
// The raw separator line of 79 "=" at level 5, while logging is on.
void separatorLine();
// "Error code %d = 0x%X at %d line in %s" at warning level.
void errorCode(int code, const char* sourceFile, int line);

// Base name of a source path, for the file part of the lines above.
constexpr const char* baseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

} // namespace kora::log

#define KV_LOG_NULL_PARAMETER(name) ::kora::log::nullParameter(name, ::kora::log::baseName(__FILE__), __LINE__)
#define KV_LOG_ALLOCATION_FAILURE() ::kora::log::allocationFailure(::kora::log::baseName(__FILE__), __LINE__)
#define KV_LOG_RESET_LINE() ::kora::log::resetLine(::kora::log::baseName(__FILE__), __LINE__)
#define KV_LOG_ERROR_CODE(code) ::kora::log::errorCode(code, ::kora::log::baseName(__FILE__), __LINE__)
