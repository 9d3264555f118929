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
char* copySubText(const char* text, int start, int end);
char* lowerCaseCopy(const char* input);
// Pieces between delimiters, empty middle pieces kept, no trailing empty piece.
std::vector<std::string> splitText(const char* text, const char* delimiter);
char* padLeft16(const char* MainText);
std::string stripExeSuffix(const std::string& programName);

int textToInt(const char* text, bool checkDigits);
int hexTextToInt(const char* text);
bool lastConversionFailed() noexcept;
int lastConversionError() noexcept;

// -1, 0, 1, 2 (texts differ), 3 (part counts differ), 61001, 61005.
int compareVersion(const char* inputVersionA, const char* inputVersionB);

// ---- folders and files ----
std::string getUserTempPath();          // with a trailing '/', empty on failure
std::string getExeFolder();             // without a trailing '/'
// Working data folder, plus "/" and the sub-folder when given; also kept as the copy path.
std::string getCopyPath(const char* subFolder);
std::string lastCopyPath();
bool fileIsPresent(const char* inputFileName);
char* readTextFile(const char* inputPath);

// ---- processes ----
// Runs the command line (split into arguments, no shell) and waits; its exit code,
// 1 when the command is missing or cannot be started.
int runHiddenAndWait(const char* commandLine);
void hideNOWaitCommand(const char* inputCommand);
bool isProcessRunning(const char* processName);

// ---- synchronisation ----
// The per-user lock "<user>_<name>", waiting up to waitMs; nothing when not obtained.
std::optional<kora::platform::FileLock> tryLockUserMutex(const char* inputMutexLock, int waitMs);

// ---- network ----
bool isPortInUse(int port, bool ipv6);

// ---- random and identifiers ----
bool fillRandom(void* buffer, std::size_t length);
std::string makeInstanceId();

// ---- operating system ----
constexpr unsigned kOsLinux = 0x10000;
constexpr unsigned kOs32Bit = 0x100000;
constexpr unsigned kOs64Bit = 0x200000;
unsigned getOSType();
std::string getOSName(unsigned osType);
