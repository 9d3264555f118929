/*
 * Reports a failed OpenSSL call: one warning with the call's name, then one warning for each
 * queued error, oldest first, until the queue is empty.
 */
#include "OpenSslErrors.h"

#include <openssl/err.h>

#include "VeltraUtil/Log.h"

namespace kora::veltra::tls {

void logOpenSslFailure(const char* call) {
    logWarning("TLS credentials: OpenSSL call failed: ", call);
    unsigned long code = 0;
    while ((code = ERR_get_error()) != 0) {
        char text[256];
        // Texts longer than the buffer are cut to fit and still end with a terminator.
        ERR_error_string_n(code, text, sizeof text);
        logWarning("TLS credentials: OpenSSL error: ", text);
    }
}

} // namespace kora::veltra::tls
