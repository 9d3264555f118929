// The one place where the crypto library reads the OpenSSL error queue: every queued
// error becomes a log line, and the queue decides the component's result code.
#include <cstdio>

#include <openssl/err.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {

int translateOpenSslError(const char* sourceFile, int line, const char* operation, const char* call,
                          int fallbackCode) noexcept {
    int code = fallbackCode;
    bool any = false;
    char text[256];
    char message[512];
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        any = true;
        if (ERR_GET_REASON(error) == ERR_R_MALLOC_FAILURE) code = kOutOfMemory;
        ERR_error_string_n(error, text, sizeof text);
        std::snprintf(message, sizeof message, "%s %d %s %s %s", sourceFile, line, operation, call, text);
        logError(message, "");
    }
    if (!any) {
        std::snprintf(message, sizeof message, "%s %d %s %s %s", sourceFile, line, operation, call,
                      "no detail");
        logError(message, "");
    }
    return code;
}

} // namespace kora::component
