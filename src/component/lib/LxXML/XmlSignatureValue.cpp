/*
 * Signs a template's SignedInfo. The signer's certificate gives the key type and size, and these
 * must fit the SignatureMethod. SignedInfo is then canonicalised and signed, and an ECDSA result
 * is converted from DER to the fixed-width XML form. The base64 value goes into SignatureValue and
 * the certificate into KeyInfo. The digests must be written first, because the canonical
 * SignedInfo includes the DigestValue texts.
 */
#include "XmlSignatureValue.h"

#include <openssl/ec.h>
#include <openssl/x509.h>

#include "LxXCrypt/TextEncoding.h"
#include "LxXML/XmlCodes.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "XmlAlgorithms.h"
#include "XmlTree.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::xml {
namespace {

using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, Free<ECDSA_SIG_free>>;

struct SignerKey {
    bool ec = false;
    std::size_t fieldBytes = 0; // size of r and of s in an ECDSA value
};

int signerKeyOf(std::span<const std::uint8_t> der, SignerKey& key) {
    const unsigned char* cursor = der.data();
    const X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // The public key belongs to the certificate, so its type and size are read here before the
    // certificate is freed.
    EVP_PKEY* publicKey = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    if (publicKey == nullptr) {
        LX_LOG_ERROR("the signer's certificate does not decode");
        return component::kCertificateDecodeFailed;
    }
    key.ec = EVP_PKEY_is_a(publicKey, "EC");
    // Bits are rounded up to whole bytes: a P-256 key gives 32 and a P-521 key gives 66.
    key.fieldBytes = static_cast<std::size_t>(EVP_PKEY_get_bits(publicKey) + 7) / 8;
    return component::kOk;
}

// An ECDSA signature in the XML form: r and s as unsigned numbers of the key's size,
// side by side.
int ecdsaValue(const Bytes& der, std::size_t fieldBytes, Bytes& value) {
    const unsigned char* cursor = der.data();
    const EcdsaSigPtr signature(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())));
    if (!signature) {
        LX_LOG_ERROR("the ECDSA signature does not decode");
        return component::kSignFailed;
    }
    // BN_bn2binpad left-pads each number to fieldBytes and fails when the number is longer; with
    // 32-byte fields the value is 64 bytes, r then s.
    value.assign(2 * fieldBytes, 0);
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), value.data(), static_cast<int>(fieldBytes)) < 0 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), value.data() + fieldBytes, static_cast<int>(fieldBytes)) < 0) {
        LX_LOG_ERROR("the ECDSA signature does not fit the key");
        return component::kSignFailed;
    }
    return component::kOk;
}

xmlNode* newChild(const SignatureParts& parts, xmlNode* parent, const char* name, const std::string& text) {
    // New children go in the Signature's namespace and so take its prefix; empty text makes an
    // empty element.
    return xmlNewTextChild(parent, parts.signature->ns, reinterpret_cast<const xmlChar*>(name),
                           text.empty() ? nullptr : reinterpret_cast<const xmlChar*>(text.c_str()));
}

// KeyInfo holds one X509Data with one X509Certificate: the signer's, in 64-character lines.
int fillKeyInfo(const SignatureParts& parts, std::span<const std::uint8_t> certificate) {
    // When the template has no KeyInfo, no certificate is written.
    if (parts.keyInfo == nullptr) return component::kOk;
    // Each pass unlinks and frees the current first child until KeyInfo is empty, so the
    // template's own KeyInfo content is replaced.
    while (xmlNode* child = parts.keyInfo->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    xmlNode* data = newChild(parts, parts.keyInfo, "X509Data", "");
    if (data == nullptr ||
        newChild(parts, data, "X509Certificate", component::base64EncodeLines(certificate)) == nullptr)
        return component::kOutOfMemory;
    return component::kOk;
}

} // namespace

int writeSignatureValue(xmlDoc* doc, const SignatureParts& parts, XmlSigner& signer) {
    const auto certificate = signer.certificate();
    SignerKey key;
    if (const int code = signerKeyOf(certificate, key); code != component::kOk) return code;
    const XmlAlgorithm& method = *parts.signatureMethod;
    // The key check runs before canonicalising and signing, so a mismatch fails without any
    // signing.
    if ((method.key == KeyType::ec) != key.ec) {
        LX_LOG_ERROR("SignatureMethod %d does not fit the card's %s key", method.code, key.ec ? "EC" : "RSA");
        return kUnknownSignatureMethod;
    }
    std::string canonical;
    // Nothing is excluded, so SignedInfo is canonicalised whole, and comments stay only when the
    // form keeps them.
    int code = canonicalise(doc, parts.signedInfo, nullptr, parts.canonicalization, true, canonical);
    if (code != component::kOk) return code;
    Bytes signature;
    code = signer.sign(method.hashSelector, component::asBytes(canonical), signature);
    if (code != component::kOk) return code;
    // The EC signature is decoded as DER and replaced by r and s side by side; an RSA signature is
    // used as returned.
    if (key.ec) {
        Bytes value;
        if ((code = ecdsaValue(signature, key.fieldBytes, value)) != component::kOk) return code;
        signature = std::move(value);
    }
    if ((code = setText(parts.signatureValue, component::base64EncodeSingleLine(signature))) != component::kOk)
        return code;
    // KeyInfo is a sibling of SignedInfo, so filling it after signing leaves the signed bytes
    // unchanged.
    return fillKeyInfo(parts, certificate);
}

} // namespace kora::xml
