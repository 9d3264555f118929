#pragma once
// The pieces the PKCS#7 signature builder is made of: the digest and signature algorithm
// choice, signing a digest with the key, the signed attributes, the issuer chain and the
// translation of builder failures.
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/OpenSslOwners.h"

namespace kora::component::signing {

constexpr const char* kOperation = "LxXCrypt_Sign";

// The digest of a selector and whether the signature is RSASSA-PSS.
struct DigestChoice {
    EvpMdPtr md;
    int nid = 0;
    int length = 0;
    bool pss = false;
};

// The digest for the selector and the key. A refused selector (7..15), MD5 with PSS or
// with an EC key raise OpenSSL's "unknown digest type"; PSS with a key that is not RSA
// raises "signing not supported for this key type". Both return false.
[[nodiscard]] bool chooseDigest(int hashSelector, const EVP_PKEY* key, DigestChoice& choice);

// Sets the SignerInfo's digestEncryptionAlgorithm: rsassaPss with its parameters, an
// ecdsa-with-<digest> identifier or the key's own algorithm with a NULL parameter (a DSA
// key: no parameter).
[[nodiscard]] bool setSignatureAlgorithm(X509_ALGOR* algorithm, const EVP_PKEY* key,
                                         const DigestChoice& choice);

// Signs a digest made with choice.md with the key (PKCS#1 v1.5 or PSS for RSA, ECDSA or
// DSA otherwise) through EVP_PKEY_sign, so the key may be one whose operations run on a card.
[[nodiscard]] bool signDigest(EVP_PKEY* key, const DigestChoice& choice, std::span<const std::uint8_t> digest,
                              std::vector<std::uint8_t>& signature);

// contentType and the S/MIME capabilities, added when the SignerInfo is made.
[[nodiscard]] bool addLeadingAttributes(PKCS7_SIGNER_INFO* signer);
// signingTime (now) and messageDigest, added when the SignerInfo is finished.
[[nodiscard]] bool addClosingAttributes(PKCS7_SIGNER_INFO* signer,
                                        std::span<const std::uint8_t> contentDigest);
// The DER of the signed attribute set as it is signed (SET OF in DER order).
[[nodiscard]] bool signedAttributesDer(PKCS7_SIGNER_INFO* signer, std::vector<std::uint8_t>& der);

// The certificate's issuer chain from the store handle (type 8), without the certificate
// itself: 0, or the handle check's code.
[[nodiscard]] int issuerChain(const CryptoHandle* store, X509* certificate, X509StackPtr& chain);

// Drains the OpenSSL error queue after a builder failure and maps its last reason code
// to the result: 65 -> 5002, 109 -> 5005, 127 -> 5060, anything else 5061. Logs
// "<file> <line> LxXCrypt_Sign PKCS7_sign <reason> '<text>'" first.
[[nodiscard]] int builderFailure(const char* sourceFile, int line, const char* call);

} // namespace kora::component::signing

#define KV_SIGN_FAILURE(call)                                                                                \
    ::kora::component::signing::builderFailure(::kora::log::baseName(__FILE__), __LINE__, call)
