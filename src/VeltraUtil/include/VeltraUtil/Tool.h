#pragma once
// Small helpers shared by the programs: text and numbers, versions, folders and files,
// processes, per-user locks, the loop-back port probe, random identifiers, OS names.
// Narrow texts are UTF-8 throughout; paths are narrow. Returned char* texts are
// malloc'd copies that the caller frees.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileLock.h"

// ---- text and numbers ----
char* replaceAllText(const char* text, const char* find, const char* replacement);
bool startsWithText(const char* prefix, const char* inputMainString);
// Bytes start .. end-1; nullptr when end <= start or the range leaves the text.
char* copySubText(const char* text, int start, int end);
char* lowerCaseCopy(const char* input);
// Pieces between delimiters, empty middle pieces kept, no trailing empty piece.
std::vector<std::string> splitText(const char* text, const char* delimiter);
// Right-aligned in 16 characters; a longer text comes back whole.
char* padLeft16(const char* MainText);
// The name with every ".exe" removed.
std::string stripExeSuffix(const std::string& programName);

// 0 with the last conversion error kNotANumber (no digits, out of int range, or with
// checkDigits a character other than a digit or one leading '-') or kMissingText (nullptr).
int textToInt(const char* text, bool checkDigits);
int hexTextToInt(const char* text);
bool lastConversionFailed() noexcept;
int lastConversionError() noexcept;

// -1, 0, 1, 2 (texts differ), 3 (part counts differ), 61001, 61005.
int compareVersion(const char* inputVersionA, const char* inputVersionB);

// ---- folders and files ----
std::string getUserTempPath();          // with a trailing '/', empty on failure
std::string getExeFolder();             // without a trailing '/'
// The machine's application-data folder (platform::dataRoot()), plus "/" and the
// sub-folder when one is given (an empty one counts as none); the working folder is
// getCopyPath("KoraVeltra"). The result is also kept as the process-wide copy path.
std::string getCopyPath(const char* subFolder);
std::string lastCopyPath();
// A regular file, or a path that cannot be examined for another reason than its absence.
bool fileIsPresent(const char* inputFileName);
char* readTextFile(const char* inputPath);

// ---- processes ----
// Runs the command line (split into arguments, no shell) and waits; its exit code,
// 1 when the command is missing or cannot be started.
int runHiddenAndWait(const char* commandLine);
void hideNOWaitCommand(const char* inputCommand);
bool isProcessRunning(const char* processName);

// ---- synchronisation ----
// The per-user lock "<user>_<name>", waiting up to waitMs (a negative wait has no
// time-out); nothing when not obtained.
std::optional<kora::platform::FileLock> tryLockUserMutex(const char* inputMutexLock, int waitMs);
// The same with its outcome: held by another process, or the lock file could not be used
// (no runtime folder, a file that is not the user's own, no descriptors left).
kora::platform::LockAttempt lockUserMutex(const char* inputMutexLock, int waitMs);

// ---- network ----
bool isPortInUse(int port, bool ipv6);

// ---- random and identifiers ----
bool fillRandom(void* buffer, std::size_t length);
std::string makeInstanceId();

// ---- operating system ----
// Linux, plus the architecture bit; getOSName names the lowest Windows version bit, the
// Linux bit by the os-release PRETTY_NAME, no version bit "UnknowOS".
constexpr unsigned kOsLinux = 0x10000;
constexpr unsigned kOs32Bit = 0x100000;
constexpr unsigned kOs64Bit = 0x200000;
unsigned getOSType();
std::string getOSName(unsigned osType);
