#pragma once
// The algorithm identifiers a template may name, and the internal code of each.
#include <string_view>

#include <openssl/evp.h>

namespace kora::xml {

enum class AlgorithmUse : unsigned {
    canonicalization = 1,
    signature = 2,
    digest = 4,
    transform = 8,
    referenceType = 16,
};

// Canonical XML 1.0 and exclusive canonicalisation, without and with comments.
constexpr int kC14n = 51;
constexpr int kC14nWithComments = 52;
constexpr int kExcC14n = 53;
constexpr int kExcC14nWithComments = 54;
constexpr int kTransformEnveloped = 61;
constexpr int kTransformXPath = 62;
constexpr int kTransformXslt = 63;
constexpr int kTransformBase64 = 21;
constexpr int kTypeManifest = 1;
constexpr int kTypeObject = 2;

constexpr bool isCanonicalization(int code) { return code >= kC14n && code <= kExcC14nWithComments; }

// The code of `uri` for that use, or -1 when the table does not list it for that use.
int algorithmCode(AlgorithmUse use, std::string_view uri);

// What a signature method asks of the key.
struct SignatureAlgorithm {
    int hashSelector; // the card layer's digest selector
    bool ec;          // ECDSA (r and s side by side) rather than RSA PKCS#1 v1.5
};
// Every code algorithmCode gives for AlgorithmUse::signature has an entry.
SignatureAlgorithm signatureAlgorithm(int code);

// The digest of a DigestMethod code.
const EVP_MD* digestOf(int code);

} // namespace kora::xml
