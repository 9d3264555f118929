#pragma once
// The key bridge's pieces: the token key an OpenSSL key carries, the EC curve and point
// checks, and the OpenSSL keys whose private operations go to the token.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <openssl/ec.h>

#include "LxP11/LxXP11.h"
#include "P11Owners.h"
#include "VeltraUtil/OpenSslOwners.h"

namespace kora::p11 {

// What a bridged key needs to reach the token: a borrowed record of the session (it keeps
// the driver's module; the session stays its owner's to close) and the key record with
// its values. Owned by the OpenSSL key.
struct TokenKey {
    P11Session session;
    P11Object key;
    int lastError = 0; // the token's code of the last failed operation
};

// The curve of a CKA_EC_PARAMS value: NID of P-256, P-384 or P-521 when the bytes are
// exactly the DER OID of one of them, else NID_undef.
int namedCurveOf(const Bytes& ecParams);

// CKA_EC_POINT without its DER OCTET STRING wrapper, when it has one.
Bytes unwrapEcPoint(const Bytes& ecPoint);

// The point on the curve; nullptr (logged) when the curve rejects it.
EcPointPtr decodeEcPoint(const EC_GROUP* group, const Bytes& point);

// A token's ECDSA signature: DER ECDSA-Sig-Value, or r followed by s in two halves.
EcdsaSigPtr parseEcdsaSignature(const std::uint8_t* bytes, std::size_t length);

// OpenSSL keys whose private operations run on the token (TokenKeyMethods.cpp). The key
// takes the token key; 0 or a component code.
[[nodiscard]] int makeTokenRsaKey(std::unique_ptr<TokenKey> tokenKey, kora::EvpPkeyPtr* out);
[[nodiscard]] int makeTokenEcKey(std::unique_ptr<TokenKey> tokenKey, int curve, const EC_POINT* point,
                                 kora::EvpPkeyPtr* out);

} // namespace kora::p11
