#include "XmlAlgorithms.h"

#include <array>

#include "XmlTransforms.h"

namespace kora::xml {
namespace {

constexpr unsigned use(AlgorithmUse a) {
    return static_cast<unsigned>(a);
}
constexpr unsigned kC14nUses = use(AlgorithmUse::canonicalization) | use(AlgorithmUse::transform);
constexpr unsigned kSignature = use(AlgorithmUse::signature);
constexpr unsigned kDigest = use(AlgorithmUse::digest);
constexpr unsigned kTransform = use(AlgorithmUse::transform);
constexpr unsigned kType = use(AlgorithmUse::referenceType);

// A canonicalisation, usable for SignedInfo and as a transform.
constexpr XmlAlgorithm canonical(std::string_view uri, int code, bool exclusive, bool comments) {
    return {uri, kC14nUses, code, nullptr, 0, KeyType::none, exclusive, comments, applyCanonicalization};
}
// A signature method: the hash it signs (and the card's selector for it) and the key.
constexpr XmlAlgorithm signing(std::string_view uri, int code, const EVP_MD* (*hash)(), int selector,
                               KeyType key) {
    return {uri, kSignature, code, hash, selector, key, false, false, nullptr};
}
constexpr XmlAlgorithm digest(std::string_view uri, int code, const EVP_MD* (*md)()) {
    return {uri, kDigest, code, md, 0, KeyType::none, false, false, nullptr};
}
// A transform; without a function it is recognised but refused.
constexpr XmlAlgorithm transform(std::string_view uri, int code, ApplyTransform apply) {
    return {uri, kTransform, code, nullptr, 0, KeyType::none, false, false, apply};
}
constexpr XmlAlgorithm referenceType(std::string_view uri, int code) {
    return {uri, kType, code, nullptr, 0, KeyType::none, false, false, nullptr};
}

// The exclusive canonicalisations and the ECDSA methods come beside the ones templates
// always named: a card key may be EC, and exclusive C14N is what signatures meant to be
// moved into other documents use.
constexpr std::array kAlgorithms{
    canonical("http://www.w3.org/TR/2001/REC-xml-c14n-20010315", 51, false, false),
    canonical("http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments", 52, false, true),
    canonical("http://www.w3.org/2001/10/xml-exc-c14n#", 53, true, false),
    canonical("http://www.w3.org/2001/10/xml-exc-c14n#WithComments", 54, true, true),
    // DSA-SHA1 is signed as RSA-SHA1: the card keys are RSA or EC.
    signing("http://www.w3.org/2000/09/xmldsig#dsa-sha1", 41, EVP_sha1, 0, KeyType::rsa),
    signing("http://www.w3.org/2000/09/xmldsig#rsa-sha1", 42, EVP_sha1, 0, KeyType::rsa),
    // Templates also name RSA-SHA256's URI as a DigestMethod, meaning SHA-256.
    XmlAlgorithm{"http://www.w3.org/2001/04/xmldsig-more#rsa-sha256", kSignature | kDigest, 43, EVP_sha256, 4,
                 KeyType::rsa, false, false, nullptr},
    signing("http://www.w3.org/2001/04/xmldsig-more#rsa-sha384", 44, EVP_sha384, 5, KeyType::rsa),
    signing("http://www.w3.org/2001/04/xmldsig-more#rsa-sha512", 45, EVP_sha512, 6, KeyType::rsa),
    signing("http://www.w3.org/2001/04/xmldsig-more#rsa-md5", 46, EVP_md5, 1, KeyType::rsa),
    signing("http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256", 47, EVP_sha256, 4, KeyType::ec),
    signing("http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha384", 48, EVP_sha384, 5, KeyType::ec),
    signing("http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha512", 49, EVP_sha512, 6, KeyType::ec),
    digest("http://www.w3.org/2000/09/xmldsig#sha1", 11, EVP_sha1),
    digest("http://www.w3.org/2001/04/xmldsig-more#sha224", 12, EVP_sha224),
    digest("http://www.w3.org/2001/04/xmlenc#sha256", 13, EVP_sha256),
    digest("http://www.w3.org/2001/04/xmldsig-more#sha384", 14, EVP_sha384),
    digest("http://www.w3.org/2001/04/xmlenc#sha512", 15, EVP_sha512),
    // The Signature is never part of an enveloped reference's data (see the step).
    transform("http://www.w3.org/2000/09/xmldsig#enveloped-signature", 61, applyEnvelopedSignature),
    transform("http://www.w3.org/TR/1999/REC-xpath-19991116", 62, nullptr),
    transform("http://www.w3.org/TR/1999/REC-xslt-19991116", 63, nullptr),
    transform("http://www.w3.org/2000/09/xmldsig#base64", 21, nullptr),
    referenceType("http://www.w3.org/2000/09/xmldsig#Manifest", 1),
    referenceType("http://www.w3.org/2000/09/xmldsig#Object", 2),
};

} // namespace

const XmlAlgorithm* findAlgorithm(AlgorithmUse wanted, std::string_view uri) {
    for (const auto& row : kAlgorithms)
        if ((row.uses & use(wanted)) != 0 && row.uri == uri) return &row;
    return nullptr;
}

const XmlAlgorithm& canonicalXml10() {
    return kAlgorithms.front();
}

} // namespace kora::xml
