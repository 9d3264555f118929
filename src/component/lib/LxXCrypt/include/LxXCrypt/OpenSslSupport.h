#pragma once
// The crypto library's OpenSSL state and its single translation of OpenSSL errors into
// the component's result codes.

#include "VeltraUtil/Log.h"

namespace kora::component {

// Loads the error strings and the "default" and "legacy" providers once per process
// (later calls return at once). Every library operation calls it first.
void ensureOpenSslReady() noexcept;

// True when the "legacy" provider loaded, so DES-CBC and RC4 can be used.
bool legacyProviderLoaded() noexcept;

// Drains the OpenSSL error queue into the log, one line per queued error in the form
// "<file> <line> <operation> <call> <error text>" (a single line with "no detail" when
// the queue is empty), and returns the component code: 5002 when OpenSSL ran out of
// memory, else fallbackCode.
[[nodiscard]] int translateOpenSslError(const char* sourceFile, int line, const char* operation,
                                        const char* call, int fallbackCode) noexcept;

} // namespace kora::component

// The failing call's site, for translateOpenSslError.
#define KV_OPENSSL_FAILURE(operation, call, fallbackCode)                                                    \
    ::kora::component::translateOpenSslError(::kora::log::baseName(__FILE__), __LINE__, operation, call,     \
                                             fallbackCode)
