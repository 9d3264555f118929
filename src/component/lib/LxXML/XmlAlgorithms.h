#pragma once
// Every algorithm a template may name, one row each: its identifier URI, where it may
// stand, and what each step needs of it (the digest, the card's hash selector and key
// type of a signature method, the form of a canonicalisation, the function that applies
// a transform). The steps keep a pointer to the row they found.
#include <string_view>

#include <openssl/evp.h>

namespace kora::xml {

enum class AlgorithmUse : unsigned {
    canonicalization = 1, // CanonicalizationMethod of SignedInfo
    signature = 2,        // SignatureMethod
    digest = 4,           // DigestMethod of a Reference
    transform = 8,        // Transform of a Reference
    referenceType = 16,   // Type of a Reference
};

enum class KeyType : unsigned char { none, rsa, ec };

struct TransformStep; // XmlTransforms.h
struct ReferenceData; // XmlTransforms.h
// Applies one transform to a reference's data; 0 or a result code.
using ApplyTransform = int (*)(const TransformStep& step, ReferenceData& data);

struct XmlAlgorithm {
    std::string_view uri;      // compared exactly
    unsigned uses;             // AlgorithmUse bits
    int code;                  // the internal code the log names
    const EVP_MD* (*digest)(); // DigestMethod: its digest; SignatureMethod: the hash it signs
    int hashSelector;          // SignatureMethod: the card layer's digest selector
    KeyType key;               // SignatureMethod: the key it signs with
    bool exclusive;            // canonicalisation: exclusive rather than inclusive C14N
    bool withComments;         // canonicalisation: comments are kept
    ApplyTransform apply;      // Transform: the step that applies it; null: refused (5004)

    bool isCanonicalization() const noexcept {
        return (uses & static_cast<unsigned>(AlgorithmUse::canonicalization)) != 0;
    }
};

// The row of `uri` for that use, or null when the table does not list it for that use.
const XmlAlgorithm* findAlgorithm(AlgorithmUse use, std::string_view uri);
// Canonical XML 1.0 without comments: what turns nodes left after the transforms into octets.
const XmlAlgorithm& canonicalXml10();

} // namespace kora::xml
