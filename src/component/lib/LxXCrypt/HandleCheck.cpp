// The check every operation makes on a handle before it touches the object.
#include <cstdio>

#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/Log.h"

namespace kora::component {

// A handle passes only if it is non-null, has a non-null object and has the expected type. A null
// handle or object gives kBadArgument; a wrong type gives kWrongHandleType.
int checkCryptoHandle(const CryptoHandle* handle, HandleType expected, const char* handleName,
                      const char* sourceFile, int line, const char* operation) {
    const char* problem = nullptr;
    int code = kOk;
    if (handle == nullptr || handle->object == nullptr) {
        problem = "is NULL";
        code = kBadArgument;
    } else if (handle->type != expected) {
        problem = "type mismatch";
        code = kWrongHandleType;
    } else {
        return kOk;
    }
    // The log line reads file, line, operation, handle name, expected type in hex, then the
    // problem. Null strings print as empty, and snprintf truncates the line to 511 characters.
    char message[512];
    std::snprintf(message, sizeof message, "%s %d %s %s %X %s", sourceFile ? sourceFile : "", line,
                  operation ? operation : "", handleName ? handleName : "", static_cast<unsigned>(expected),
                  problem);
    logError(message, "");
    return code;
}

} // namespace kora::component
