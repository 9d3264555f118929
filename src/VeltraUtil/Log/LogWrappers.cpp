// The wrappers every module logs through: they find the settings file, prefix each
// line with the program's name and a label, and cost one flag test while logging is off.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/LogInternals.h"
#include "VeltraUtil/Tool.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace {

// Prefixes longer than 63 characters are cut.
constexpr std::size_t kPrefixBufferSize = 64;

// enabled is read without the mutex on every log call; only the two prefix buffers are guarded.
struct WrapperState {
    std::mutex mutex; // guards the prefix against a concurrent setLog
    char prefix[kPrefixBufferSize] = {};
    // When set before setLog, this replaces the name setLog is given; setting it later has no
    // effect until logging is set up again.
    char fixedPrefix[kPrefixBufferSize] = {};
    std::atomic<bool> enabled{false};
};

WrapperState& wrapper() {
    static WrapperState s;
    return s;
}

// strnlen stops at 63, so a 70-character name keeps its first 63 characters and the buffer always
// ends with a terminator.
void copyPrefix(char (&target)[kPrefixBufferSize], const char* source) {
    const std::size_t length = strnlen(source, kPrefixBufferSize - 1);
    std::memcpy(target, source, length);
    target[length] = '\0';
}

// Builds "[prefix]label message" and passes data as a separate argument. For example, prefix
// "app", "[Normal]", "Log state: " and "Enable" give "[app][Normal] Log state: Enable". Level 5 is
// written only when the configured level is 5 or more.
void writeWrapped(const char* label, const char* message, const char* data) {
    auto& s = wrapper();
    if (!s.enabled) return;
    std::string text;
    {
        std::lock_guard guard(s.mutex);
        text.append("[").append(s.prefix).append("]");
    }
    text.append(label).append(" ").append(message ? message : "");
    LxLog_Write(5, "%s%s", text.c_str(), data ? data : "");
}

// A candidate counts when it is there and may be trusted: a file that another user could
// have planted or changed is passed over as if it were absent, and why is logged.
bool isUsableSettingsFile(const std::string& path) {
    std::string refusal;
    if (kora::platform::readTrustedSettingsFile(path, &refusal)) return true;
    if (!refusal.empty()) logWarning("Log ini file ignored: ", (path + " (" + refusal + ")").c_str());
    return false;
}

// The settings file next to the program, in the system config folder, then in the
// user's temporary folder; empty when none of them is present.
std::string findSettingsFile() {
    // Search order: the program's folder, then the system config folder, then the user's temporary
    // folder; the first usable file wins.
    const std::string name = kora::log::kSettingsFileName;
    const std::string beside = getExeFolder() + "/" + name;
    if (isUsableSettingsFile(beside)) {
        logNormal("Find log ini file in around: ", beside.c_str());
        return beside;
    }
    const std::string system = (kora::platform::sysconfDir() / name).string();
    if (isUsableSettingsFile(system)) {
        logNormal("Find log ini file in Windows: ", system.c_str());
        return system;
    }
    std::string temp = getUserTempPath();
    // The temporary path may come with or without a trailing slash; one is added only if it is
    // missing.
    if (!temp.empty() && temp.back() != '/') temp.push_back('/');
    temp += name;
    logNormal("Start find log ini file in getUserPath temp: ", temp.c_str());
    if (isUsableSettingsFile(temp)) {
        logNormal("Find log ini file in getUserPath temp: ", temp.c_str());
        return temp;
    }
    // An empty result makes setLog pass the bare file name, which LxLog_Init resolves through its
    // own folder search.
    return {};
}

} // namespace

bool isLogEnabled() noexcept { return wrapper().enabled; }

void setLogPrefixOverride(const char* fixedPrefix) {
    auto& s = wrapper();
    std::lock_guard guard(s.mutex);
    if (fixedPrefix) copyPrefix(s.fixedPrefix, fixedPrefix);
    else s.fixedPrefix[0] = '\0';
}

// Calling this again after a successful call does nothing and returns true. The prefix is fixed
// before the writer starts, so the first lines already carry it.
bool setLog(const char* prefixName) {
    auto& s = wrapper();
    if (s.enabled) return true;
    if (prefixName == nullptr) {
        KV_LOG_NULL_PARAMETER("inputPrefixName");
        return false;
    }
    {
        std::lock_guard guard(s.mutex);
        copyPrefix(s.prefix, s.fixedPrefix[0] ? s.fixedPrefix : prefixName);
    }

    int result;
    if (const std::string found = findSettingsFile(); !found.empty()) {
        result = LxLog_Init(found.c_str());
    } else {
        logNormal("Log search path: ", kora::log::kSettingsFileName);
        result = LxLog_Init(kora::log::kSettingsFileName);
    }
    if (result != 0) logError("Init log error code: ", result);

    // This is written straight to LxLog because enabled is still false here; after a failed init
    // the level is 0, so the line is suppressed.
    LxLog_Write(5, "%s %d %s Compile Time : %s %s", kora::log::baseName(__FILE__), __LINE__, "setLog",
                __DATE__, __TIME__);
    // Logging turns on only when LxLog_Init returns 0, and that needs a "Log Level" setting in the
    // file.
    s.enabled = result == 0;
    if (s.enabled) logNormal("Log state: ", "Enable");
    return s.enabled;
}

// "Disable" is logged while still enabled, then the flag is cleared. resetLxLog clears the
// writer's initialised flag, so a later setLog reads the settings again instead of getting
// kLxLogAlreadyInitialised.
void stopLog() {
    auto& s = wrapper();
    logNormal("Log state: ", "Disable");
    s.enabled = false;
    kora::log::resetLxLog();
}

void logNormal(const char* message, const char* data) { writeWrapped("[Normal]", message, data); }

// The int and wide overloads test the flag first, so nothing is converted while logging is off.
void logNormal(const char* message, int data) {
    if (!isLogEnabled()) return;
    writeWrapped("[Normal]", message, std::to_string(data).c_str());
}

void logNormal(const char* message, const wchar_t* data) {
    if (!isLogEnabled()) return;
    // A failed conversion logs the message with empty data.
    const auto text = kora::platform::wideToUtf8(data ? std::wstring_view(data) : std::wstring_view());
    writeWrapped("[Normal]", message, text ? text->c_str() : "");
}

void logError(const char* message, const char* data) { writeWrapped("[Error]", message, data); }

void logError(const char* message, int data) {
    if (!isLogEnabled()) return;
    writeWrapped("[Error]", message, std::to_string(data).c_str());
}

void logWarning(const char* message, const char* data) { writeWrapped("[Warning]", message, data); }

void logWarning(const char* message, int data) {
    if (!isLogEnabled()) return;
    writeWrapped("[Warning]", message, std::to_string(data).c_str());
}

namespace kora::log {

void nullParameter(const char* parameterName, const char* sourceFile, int line) {
    if (!isLogEnabled()) return;
    // snprintf cuts the text at 255 characters.
    char text[256];
    std::snprintf(text, sizeof text, "Parameter %s is null at %s %d", parameterName ? parameterName : "",
                  sourceFile ? sourceFile : "", line);
    logWarning(text, "");
}

void allocationFailure(const char* sourceFile, int line) {
    logError("Memory allocate fail at file: ", sourceFile);
    logError("Memory allocate fail at line: ", line);
}

void resetLine(const char* sourceFile, int line) {
    logNormal("reset Veltra Json at file: ", sourceFile);
    logNormal("reset Veltra Json at line: ", line);
}

void separatorLine() {
    // 79 '=' characters plus the terminator make 80 bytes, which the static_assert checks.
    static constexpr char kSeparator[] = "==============================================================================="; // 79
    static_assert(sizeof kSeparator == 80);
    if (isLogEnabled()) LxLog_Write(5, "%s", kSeparator);
}

void errorCode(int code, const char* sourceFile, int line) {
    if (!isLogEnabled()) return;
    char text[256];
    // The code is shown in decimal and hexadecimal; with a 32-bit int, -1 prints as "-1 =
    // 0xFFFFFFFF".
    std::snprintf(text, sizeof text, "Error code %d = 0x%X at %d line in %s", code,
                  static_cast<unsigned>(code), line, sourceFile ? sourceFile : "");
    logWarning(text, "");
}

} // namespace kora::log
