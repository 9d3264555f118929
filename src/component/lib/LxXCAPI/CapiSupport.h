#pragma once
// Shared pieces of the certificate readers: the handle check and the exception guard.
#include <new>

#include <openssl/x509.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "component/ComponentLog.h"

namespace kora::component::capi {

// Checks a certificate handle ("hCert") and hands out its certificate.
[[nodiscard]] inline int certificateOf(const CryptoHandle* hCert, const char* sourceFile, int line,
                                       const char* operation, const X509*& cert) {
    const int rc = checkCryptoHandle(hCert, HandleType::certificate, "hCert", sourceFile, line, operation);
    if (rc == kOk) cert = static_cast<const X509*>(hCert->object);
    return rc;
}

// Out of memory is logged as "<file>:<line>:\n<function>:malloc NULL" and gives 5002.
void logOutOfMemory(const char* sourceFile, int line, const char* operation) noexcept;

// Runs body; an escaping exception becomes 5002 (memory) or 5001.
template <class Body>
int guarded(const char* sourceFile, int line, const char* operation, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        logOutOfMemory(sourceFile, line, operation);
        return kOutOfMemory;
    } catch (...) {
        LX_LOG_ERROR("%s unexpected failure", operation);
        return kGeneralFailure;
    }
}

} // namespace kora::component::capi

#define KV_CAPI_CERTIFICATE(hCert, cert)                                                                     \
    ::kora::component::capi::certificateOf(hCert, ::kora::log::baseName(__FILE__), __LINE__, __func__, cert)
#define KV_CAPI_GUARDED(body)                                                                                \
    ::kora::component::capi::guarded(::kora::log::baseName(__FILE__), __LINE__, __func__, body)
