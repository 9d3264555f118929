// Builder failures: the reason code of the last queued OpenSSL error (the one raised by
// the outermost step) decides the result.
#include <cstdio>

#include <openssl/err.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "Pkcs7SignParts.h"
#include "VeltraUtil/Log.h"

namespace kora::component::signing {
namespace {

struct ReasonCode {
    int reason;
    int code;
};

// 65 is the library's old out-of-memory reason, 109 an unknown digest type, 127 a key that
// does not belong to the certificate.
constexpr ReasonCode kReasonCodes[] = {
    {65, kOutOfMemory},
    {PKCS7_R_UNKNOWN_DIGEST_TYPE, kBadArgument},
    {PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE, kSignInvalidArgument},
};

int codeOfReason(int reason) {
    for (const ReasonCode& row : kReasonCodes)
        if (row.reason == reason) return row.code;
    return kSignFailed;
}

} // namespace

int builderFailure(const char* sourceFile, int line, const char* call) {
    const unsigned long error = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(error);
    const char* text = ERR_reason_error_string(error);
    char message[512];
    std::snprintf(message, sizeof message, "%s %d %s PKCS7_sign %d '%s'", sourceFile, line, kOperation,
                  reason, text != nullptr ? text : "");
    logError(message, "");
    return translateOpenSslError(sourceFile, line, kOperation, call, codeOfReason(reason));
}

} // namespace kora::component::signing
