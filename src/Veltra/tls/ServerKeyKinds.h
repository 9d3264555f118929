#pragma once
// What differs between the two server certificates, written once.
#include "Veltra/LocalCertificate.h"

namespace kora::veltra::tls {

struct ServerKeyTraits {
    ServerKeyKind kind;
    const char* fileStem;    // "localhost-ecdsa" -> .crt and .key
    const char* keyType;     // OpenSSL key type name (EVP_PKEY_is_a)
    const char* keyUsage;    // keyUsage extension value
    const char* displayName; // for the log
};

inline constexpr ServerKeyTraits kServerKeyKinds[] = {
    {ServerKeyKind::ecdsaP384, "localhost-ecdsa", "EC", "critical,digitalSignature", "ECDSA P-384"},
    {ServerKeyKind::rsa4096, "localhost-rsa", "RSA", "critical,digitalSignature,keyEncipherment", "RSA 4096"},
};

constexpr const ServerKeyTraits& traitsOf(ServerKeyKind kind) {
    for (const ServerKeyTraits& traits : kServerKeyKinds)
        if (traits.kind == kind) return traits;
    return kServerKeyKinds[0];
}

} // namespace kora::veltra::tls
