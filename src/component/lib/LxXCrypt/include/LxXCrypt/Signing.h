#pragma once
// PKCS#7 SignedData over a private key whose operations may run on a card: the option
// bits of the signing methods, the digest selector, and the builder.
#include <cstddef>
#include <cstdint>

#include "LxXCrypt/CryptoHandle.h"

namespace kora::component {

// Option bits (the signing method's iFlags).
constexpr int kSignNoCertificates = 0x0100; // the SignedData carries no certificate
constexpr int kSignAddChain = 0x0200;       // add the issuer chain from the store (without 0x0100)
constexpr int kSignAttributes = 0x0400;     // signed attributes: contentType, S/MIME capabilities,
                                            // signingTime, messageDigest
constexpr int kSignDetached = 0x4000;       // the content is left out

// Digest selector: the low four bits pick the digest; a whole byte of 0x80..0x8F asks for
// RSASSA-PSS with that digest. Other high bits are ignored.
constexpr int kHashSha1 = 0; // 2 too
constexpr int kHashMd5 = 1;
constexpr int kHashSha1Alt = 2;
constexpr int kHashSha224 = 3;
constexpr int kHashSha256 = 4;
constexpr int kHashSha384 = 5;
constexpr int kHashSha512 = 6; // 7..15 are refused
constexpr int kHashPss = 0x80;

} // namespace kora::component

// A SignedData (content type data) with one SignerInfo (version 1, issuer and serial
// number of the certificate) over the bytes, as a new PKCS#7 handle (type 4) in *signature.
// certificate: type 1; privateKey: type 6, only used through EVP signing operations;
// store: type 8 (X509_STORE*), needed only for kSignAddChain, may be nullptr otherwise.
// data may be nullptr when length is 0.
// The key must belong to the certificate (its public half is compared).
// Codes: 5005 missing output, data or handle (a missing store with kSignAddChain logs
// "... hStore 8 is NULL") and a refused digest selector (7..15, MD5 with PSS or with an
// EC key), 5006 a handle of another type, 5060 a key that does not belong to the
// certificate, 5002 out of memory; other failures while building take the OpenSSL reason
// code (logged as "... PKCS7_sign <reason> '<text>'"): 65 -> 5002, 109 -> 5005,
// 127 -> 5060, anything else 5061.
int LxXCrypt_Sign(const kora::component::CryptoHandle* certificate,
                  const kora::component::CryptoHandle* privateKey, const kora::component::CryptoHandle* store,
                  const std::uint8_t* data, std::size_t length, int iFlags, int hashSelector,
                  kora::component::CryptoHandle** signature);

// LxXCrypt_Sign followed by the text form the signing methods return: base64 of the DER
// ContentInfo, 64 characters per line, each line ending with a line feed, no armour.
// The output record follows the rules of OutputBuffer (5003 / 5002 as there).
int LxXCrypt_SignToBase64(const kora::component::CryptoHandle* certificate,
                          const kora::component::CryptoHandle* privateKey,
                          const kora::component::CryptoHandle* store, const std::uint8_t* data,
                          std::size_t length, int iFlags, int hashSelector,
                          kora::component::OutputBuffer* out);
