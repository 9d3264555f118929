// Placeholder until the file writer lands: logging stays off.
#include "VeltraUtil/Log.h"

int LxLog_Init(const char*) { return kLxLogFileNotOpened; }
int LxLog_Write(int, const char*, ...) { return kLxLogLevelSuppressed; }
bool setLog(const char*) { return false; }
void stopLog() {}
bool isLogEnabled() noexcept { return false; }
void setLogPrefixOverride(const char*) {}
void logNormal(const char*, const char*) {}
void logNormal(const char*, int) {}
void logNormal(const char*, const wchar_t*) {}
void logError(const char*, const char*) {}
void logError(const char*, int) {}
void logWarning(const char*, const char*) {}
void logWarning(const char*, int) {}
namespace kora::log {
void nullParameter(const char*, const char*, int) {}
void allocationFailure(const char*, int) {}
void errorCode(int, const char*, int) {}
} // namespace kora::log
