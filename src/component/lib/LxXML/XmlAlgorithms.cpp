#include "XmlAlgorithms.h"

#include <array>

namespace kora::xml {
namespace {

constexpr unsigned use(AlgorithmUse a) { return static_cast<unsigned>(a); }
constexpr unsigned kC14nUses = use(AlgorithmUse::canonicalization) | use(AlgorithmUse::transform);

struct Entry {
    std::string_view uri;
    unsigned uses;
    int code;
};

// Compared exactly. The exclusive canonicalisations and the ECDSA methods come beside
// the ones templates always named: a card key may be EC, and exclusive C14N is what
// signatures meant to be moved into other documents use.
constexpr std::array kAlgorithms{
    Entry{"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", kC14nUses, kC14n},
    Entry{"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", kC14nUses, kC14nWithComments},
    Entry{"http://www.w3.org/2001/10/xml-exc-c14n#", kC14nUses, kExcC14n},
    Entry{"http://www.w3.org/2001/10/xml-exc-c14n#WithComments", kC14nUses, kExcC14nWithComments},
    Entry{"http://www.w3.org/2000/09/xmldsig#dsa-sha1", use(AlgorithmUse::signature), 41},
    Entry{"http://www.w3.org/2000/09/xmldsig#rsa-sha1", use(AlgorithmUse::signature), 42},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", use(AlgorithmUse::signature), 43},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", use(AlgorithmUse::signature), 44},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", use(AlgorithmUse::signature), 45},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#rsa-md5", use(AlgorithmUse::signature), 46},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", use(AlgorithmUse::signature), 47},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", use(AlgorithmUse::signature), 48},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", use(AlgorithmUse::signature), 49},
    Entry{"http://www.w3.org/2000/09/xmldsig#sha1", use(AlgorithmUse::digest), 11},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#sha224", use(AlgorithmUse::digest), 12},
    Entry{"http://www.w3.org/2001/04/xmlenc#sha256", use(AlgorithmUse::digest), 13},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", use(AlgorithmUse::digest), 13},
    Entry{"http://www.w3.org/2001/04/xmldsig-more#sha384", use(AlgorithmUse::digest), 14},
    Entry{"http://www.w3.org/2001/04/xmlenc#sha512", use(AlgorithmUse::digest), 15},
    Entry{"http://www.w3.org/2000/09/xmldsig#enveloped-signature", use(AlgorithmUse::transform), kTransformEnveloped},
    Entry{"http://www.w3.org/TR/1999/REC-xpath-19991116", use(AlgorithmUse::transform), kTransformXPath},
    Entry{"http://www.w3.org/TR/1999/REC-xslt-19991116", use(AlgorithmUse::transform), kTransformXslt},
    Entry{"http://www.w3.org/2000/09/xmldsig#base64", use(AlgorithmUse::transform), kTransformBase64},
    Entry{"http://www.w3.org/2000/09/xmldsig#Manifest", use(AlgorithmUse::referenceType), kTypeManifest},
    Entry{"http://www.w3.org/2000/09/xmldsig#Object", use(AlgorithmUse::referenceType), kTypeObject},
};

struct SignatureEntry {
    int code;
    SignatureAlgorithm algorithm;
};

// DSA-SHA1 is signed as RSA-SHA1: the card keys are RSA or EC.
constexpr std::array kSignatureAlgorithms{
    SignatureEntry{41, {0, false}}, SignatureEntry{42, {0, false}}, SignatureEntry{43, {4, false}},
    SignatureEntry{44, {5, false}}, SignatureEntry{45, {6, false}}, SignatureEntry{46, {1, false}},
    SignatureEntry{47, {4, true}},  SignatureEntry{48, {5, true}},  SignatureEntry{49, {6, true}},
};

} // namespace

int algorithmCode(AlgorithmUse wanted, std::string_view uri) {
    for (const auto& entry : kAlgorithms)
        if ((entry.uses & use(wanted)) != 0 && entry.uri == uri) return entry.code;
    return -1;
}

SignatureAlgorithm signatureAlgorithm(int code) {
    for (const auto& entry : kSignatureAlgorithms)
        if (entry.code == code) return entry.algorithm;
    return {0, false};
}

const EVP_MD* digestOf(int code) {
    switch (code) {
    case 11: return EVP_sha1();
    case 12: return EVP_sha224();
    case 13: return EVP_sha256();
    case 14: return EVP_sha384();
    case 15: return EVP_sha512();
    default: return nullptr;
    }
}

} // namespace kora::xml
