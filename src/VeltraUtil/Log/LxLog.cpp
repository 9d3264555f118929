// LxLog: the file writer shared by every program. Reads its settings once, names the
// file by date, rolls it over by size and serialises writers of all processes with a
// lock file (threads of one process with a mutex, because flock is per open file).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/LogInternals.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Folders.h"

namespace kora::log {
namespace {

constexpr std::size_t kLogPathBufferSize = 128; // "Log File": at most 127 characters
constexpr std::size_t kMaxSizeBufferSize = 64;
constexpr std::size_t kLevelBufferSize = 16;
constexpr std::size_t kMaxSettingsPathLength = 259;
constexpr std::size_t kMaxFileNameLength = 127;
constexpr const char* kDefaultLogFileName = "LxLog.log";
constexpr const char* kLockFileName = "LxLog.lock";

constexpr const char* kLevelTags[] = {"", "[FATAL]", "[ERROR]", "[WARN ]", "[INFO ]", "[DEBUG]"};

const char* levelTag(int level) {
    if (level < 0 || level >= static_cast<int>(std::size(kLevelTags))) return "";
    return kLevelTags[level];
}

LogTime wallClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
            local.tm_min,         local.tm_sec,     static_cast<int>(millis)};
}

struct LxLogState {
    std::mutex mutex;           // writers of this process
    platform::LockFile lockFile; // the cross-process lock file, open for the life of the process
    pid_t lockOwner = 0;        // flock is per open file: a forked child opens its own
    std::string logFilePath;
    long maxSize = 0;
    std::atomic<int> level{0};
    std::atomic<bool> initialised{false};
    int rolloverIndex = 0;      // grows with every size rollover, never reset
    LogTime (*clock)() = wallClock;
    // Every module that links the writer has its own state: an adapter copy that a
    // session loads and its release unloads closes its descriptor with it.
};

LxLogState& state() {
    static LxLogState s;
    return s;
}

// Holds the cross-process log lock for one line.
class CrossProcessLogLock {
public:
    explicit CrossProcessLogLock(platform::LockFile& file) : file_(file), locked_(file.lock()) {}
    ~CrossProcessLogLock() {
        if (locked_) file_.unlock();
    }
    CrossProcessLogLock(const CrossProcessLogLock&) = delete;
    CrossProcessLogLock& operator=(const CrossProcessLogLock&) = delete;

private:
    platform::LockFile& file_;
    bool locked_;
};

// Opens the log lock file (again). It lies in the user's private runtime
// folder (0600, never through a link): it serialises the user's own programs, and no
// other user can hold it. Without a usable folder the lines are written unserialised.
void openLockFile(LxLogState& s) {
    // A forked child closes the parent's descriptor without unlocking it (an unlock would
    // act on the parent's open file) and opens its own.
    s.lockFile = platform::LockFile::open(platform::privateLockPath(kLockFileName));
    s.lockOwner = getpid();
}

// LxLog.log in the user's private temporary folder; nothing to write to without one.
std::string defaultLogFile() {
    const std::string folder = platform::userTempDir();
    return folder.empty() ? std::string() : folder + kDefaultLogFileName;
}

bool isBareFileName(const std::string& path) {
    return path.find('/') == std::string::npos && path.find('\\') == std::string::npos;
}

std::string limited(std::string text, std::size_t maxLength) {
    if (text.size() > maxLength) text.resize(maxLength);
    return text;
}

// A bare settings file name is looked for in the system config folder, then the home
// folder, then the user's private temporary folder (never the shared /tmp, where anyone
// could leave one); the last candidate stays in use even when it has no "Log File".
std::string locateBareSettingsFile(const std::string& fileName) {
    std::vector<std::string> candidates{(platform::sysconfDir() / fileName).string()};
    for (const std::string& folder : {platform::homeDir(), platform::userTempDir()}) {
        if (!folder.empty()) candidates.push_back(folder + fileName);
    }
    for (const auto& candidate : candidates) {
        std::string ignored;
        if (readLogSetting(candidate, kSettingsSection, "Log File", kLogPathBufferSize, ignored) == 0)
            return limited(candidate, kMaxSettingsPathLength);
    }
    return limited(candidates.back(), kMaxSettingsPathLength);
}

long decimalValue(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

unsigned long currentThreadNumber() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

// Appends one line. The file is never reached through a link and is created 0600; an
// existing one that is not a plain file of the user (a fifo, a device, another user's
// file, a second name of some file) is left alone, so nobody can point the log at a
// file of the user's by planting a name in a shared folder.
void appendToFile(const std::string& fileName, const std::string& line) {
    const int fd =
        ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return; // the line is lost; nothing to report it to
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink != 1) {
        ::close(fd);
        return;
    }
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

__attribute__((format(printf, 1, 0))) std::string formatted(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    return text;
}

} // namespace

std::string datedLogFileName(const std::string& configuredPath, const LogTime& date, int rolloverIndex) {
    char datePart[32];
    std::snprintf(datePart, sizeof datePart, "_%04d%02d%02d", date.year, date.month, date.day);
    std::string index = rolloverIndex > 0 ? "_" + std::to_string(rolloverIndex) : std::string();

    // Only a dot in the file's own name starts an extension; a dot in a folder name does not.
    const auto lastSeparator = configuredPath.find_last_of("/\\");
    const auto dot = configuredPath.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (lastSeparator == std::string::npos || dot > lastSeparator);
    std::string name = hasExtension
        ? configuredPath.substr(0, dot) + datePart + index + configuredPath.substr(dot)
        : configuredPath + datePart + index;
    return limited(std::move(name), kMaxFileNameLength);
}

void setLogClockForTesting(LogTime (*clock)()) { state().clock = clock ? clock : wallClock; }

int logRolloverIndex() noexcept { return state().rolloverIndex; }

void resetLxLog() {
    auto& s = state();
    std::lock_guard guard(s.mutex);
    s.initialised = false;
    s.level = 0;
    openLockFile(s);
}

} // namespace kora::log

using namespace kora::log;

int LxLog_Init(const char* settingsPath) {
    auto& s = state();
    if (s.initialised) return kLxLogAlreadyInitialised;
    if (settingsPath == nullptr) return kLxLogFileNotOpened;

    std::string path = settingsPath;
    if (isBareFileName(path)) path = locateBareSettingsFile(path);

    std::string value;
    {
        std::lock_guard guard(s.mutex);
        s.logFilePath = readLogSetting(path, kSettingsSection, "Log File", kLogPathBufferSize, value) == 0
            ? value
            : defaultLogFile();
        s.maxSize = readLogSetting(path, kSettingsSection, "Log MaxSize", kMaxSizeBufferSize, value) == 0
            ? decimalValue(value)
            : 0;
        openLockFile(s);
    }

    const int result = readLogSetting(path, kSettingsSection, "Log Level", kLevelBufferSize, value);
    if (result != 0) {
        s.level = 0;
        return result;
    }
    const int level = static_cast<int>(decimalValue(value));
    s.level = level;
    s.initialised = true;
    LxLog_Write(level, "Log Enable '%s'", path.c_str());
    return 0;
}

int LxLog_Write(int level, const char* format, ...) {
    auto& s = state();
    if (level > s.level) return kLxLogLevelSuppressed;
    if (format == nullptr) return 0;

    va_list args;
    va_start(args, format);
    const std::string message = formatted(format, args);
    va_end(args);

    std::lock_guard guard(s.mutex);
    if (s.logFilePath.empty()) return 0;
    if (s.lockOwner != getpid()) openLockFile(s); // once per process, tried or not
    CrossProcessLogLock crossProcess(s.lockFile);

    const LogTime now = s.clock();
    std::string fileName = datedLogFileName(s.logFilePath, now, s.rolloverIndex);
    if (s.maxSize > 0) {
        struct stat info {};
        if (::lstat(fileName.c_str(), &info) == 0 && info.st_size > s.maxSize) {
            ++s.rolloverIndex;
            fileName = datedLogFileName(s.logFilePath, now, s.rolloverIndex);
        }
    }

    char prefix[96];
    std::snprintf(prefix, sizeof prefix, "%d-%02d-%02d %02d:%02d:%02d.%03d %s [%05lu-%05lu] ", now.year,
                  now.month, now.day, now.hour, now.minute, now.second, now.millisecond, levelTag(level),
                  static_cast<unsigned long>(getpid()) % 100000, currentThreadNumber() % 100000);
    std::string line;
    line.reserve(std::strlen(prefix) + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    appendToFile(fileName, line);
    return 0;
}
