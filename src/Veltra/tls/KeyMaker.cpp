/*
 * Makes new private keys with OpenSSL's one-call key generation, either ECDSA on P-384 or RSA 4096
 * by server key kind; a failure logs the OpenSSL errors and returns an empty owner.
 */
#include "KeyMaker.h"

#include <cstddef>

#include "OpenSslErrors.h"

namespace kora::veltra::tls {

EvpPkeyPtr makeEcP384Key() {
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    if (!key) logOpenSslFailure("EVP_PKEY_Q_keygen EC P-384");
    return key;
}

EvpPkeyPtr makeServerKey(ServerKeyKind kind) {
    if (kind == ServerKeyKind::ecdsaP384) return makeEcP384Key();
    // The RSA size reaches the generator through a variadic argument, which OpenSSL reads as a
    // size_t, so the constant needs that type.
    constexpr std::size_t kRsaBits = 4096;
    EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", kRsaBits));
    if (!key) logOpenSslFailure("EVP_PKEY_Q_keygen RSA 4096");
    return key;
}

} // namespace kora::veltra::tls
