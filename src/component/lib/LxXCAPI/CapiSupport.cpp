// The readers' out-of-memory line.
#include "CapiSupport.h"

#include <cstdio>

namespace kora::component::capi {

// snprintf cuts the line to 255 characters and always ends it with a terminating zero.
void logOutOfMemory(const char* sourceFile, int line, const char* operation) noexcept {
    char message[256];
    std::snprintf(message, sizeof message, "%s:%d:\n%s:%s", sourceFile, line, operation, "malloc NULL");
    logError(message, "");
}

} // namespace kora::component::capi
