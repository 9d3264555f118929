#pragma once
// A raw signature (PKCS#1 v1.5, RSASSA-PSS, raw RSA or ECDSA) with a private key whose
// private operation may run on a token.
#include <cstddef>
#include <cstdint>

#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {

// Bits of the hash flag beside the digest selector (low four bits).
constexpr int kPureSignHashData = 0x10000;    // the data is hashed first (else it is the digest)
constexpr int kPureSignNoDigestInfo = 0x20000; // sign the digest without a DigestInfo around it
constexpr int kPureSignRawRsa = 0x10;          // raw RSA on the (left-padded) value
constexpr int kPureSignPss = 0x80;             // with (flag & 0xF0) == 0x80: RSASSA-PSS

} // namespace kora::component

// The signature bytes in `signature`; 0, 5005 (bad handle, selector above 6, digest of
// the wrong length, value too long for the key), 5006 (not a key handle), or the code of
// the failing private-key operation.
int LxXCrypt_PureSign(const kora::component::CryptoHandle* hKey, const std::uint8_t* data, std::size_t length,
                      int hashFlag, kora::component::Bytes& signature);
