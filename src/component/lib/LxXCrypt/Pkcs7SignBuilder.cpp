// The PKCS#7 SignedData builder: one SignerInfo made by hand (so that its version, the
// NULL digest parameters, the PSS parameters and the attributes are exactly as wanted),
// signed through EVP_PKEY_sign with a key that may run on a card.
#include <climits>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/Signing.h"
#include "Pkcs7SignParts.h"
#include "VeltraUtil/Log.h"

namespace kora::component::signing {
namespace {

// The certificate and key are borrowed from the caller's handles, and data views the caller's
// bytes; none of these is owned here.
struct SignRequest {
    X509* certificate;
    EVP_PKEY* key;
    std::span<const std::uint8_t> data;
    int flags;
};

// The buffer is sized to the digest length and then trimmed to the length EVP_Digest actually
// wrote.
bool digestOf(const DigestChoice& choice, std::span<const std::uint8_t> bytes,
              std::vector<std::uint8_t>& digest) {
    digest.resize(static_cast<std::size_t>(choice.length));
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, choice.md.get(), nullptr) != 1)
        return false;
    digest.resize(length);
    return true;
}

// Version 1, issuer and serial number, the digest with a NULL parameter and the
// signature algorithm; the leading signed attributes when asked for.
int makeSignerInfo(const SignRequest& request, const DigestChoice& choice, Pkcs7SignerInfoPtr& signer) {
    // The SignerInfo stays owned by signer until build hands it to the SignedData.
    signer.reset(PKCS7_SIGNER_INFO_new());
    if (!signer) return KV_SIGN_FAILURE("PKCS7_SIGNER_INFO_new");
    PKCS7_ISSUER_AND_SERIAL* id = signer->issuer_and_serial;
    // Version 1 goes with the issuer-and-serial-number identifier. X509_NAME_set copies the issuer
    // name, so the certificate keeps its own.
    if (ASN1_INTEGER_set(signer->version, 1) != 1 ||
        X509_NAME_set(&id->issuer, X509_get_issuer_name(request.certificate)) != 1)
        return KV_SIGN_FAILURE("PKCS7_SIGNER_INFO_set");
    // The serial is duplicated into the SignerInfo. The empty serial made by PKCS7_SIGNER_INFO_new
    // is freed before being replaced, so nothing leaks.
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(request.certificate));
    if (serial == nullptr) return KV_SIGN_FAILURE("ASN1_INTEGER_dup");
    ASN1_INTEGER_free(id->serial);
    id->serial = serial;
    // The digest algorithm is written with an explicit NULL parameter.
    if (X509_ALGOR_set0(signer->digest_alg, OBJ_nid2obj(choice.nid), V_ASN1_NULL, nullptr) != 1)
        return KV_SIGN_FAILURE("X509_ALGOR_set0");
    if (!setSignatureAlgorithm(signer->digest_enc_alg, request.key, choice))
        return KV_SIGN_FAILURE("PKCS7_SIGNER_INFO_set");
    // contentType and the capabilities are added here. signingTime and messageDigest wait for
    // finishSignerInfo, because the content digest is not known yet.
    if ((request.flags & kSignAttributes) && !addLeadingAttributes(signer.get()))
        return KV_SIGN_FAILURE("PKCS7_add_signed_attribute");
    return kOk;
}

// Signs the content digest, or with signed attributes the digest of their DER.
int finishSignerInfo(const SignRequest& request, const DigestChoice& choice, PKCS7_SIGNER_INFO* signer) {
    // The content digest is computed over request.data, the caller's bytes.
    std::vector<std::uint8_t> digest;
    if (!digestOf(choice, request.data, digest)) return KV_SIGN_FAILURE("EVP_Digest");
    // With signed attributes, the content digest goes into messageDigest, and the value that gets
    // signed becomes the digest of the attributes' DER instead.
    if (request.flags & kSignAttributes) {
        std::vector<std::uint8_t> attributes;
        if (!addClosingAttributes(signer, digest)) return KV_SIGN_FAILURE("PKCS7_add1_attrib_digest");
        if (!signedAttributesDer(signer, attributes)) return KV_SIGN_FAILURE("ASN1_item_i2d");
        if (!digestOf(choice, attributes, digest)) return KV_SIGN_FAILURE("EVP_Digest");
    }
    std::vector<std::uint8_t> signature;
    // signDigest signs the precomputed digest, so the key never sees the content itself.
    if (!signDigest(request.key, choice, digest, signature)) return KV_SIGN_FAILURE("EVP_PKEY_sign");
    // ASN1_STRING_set takes an int length, hence the size check before it.
    if (signature.size() > static_cast<std::size_t>(INT_MAX) ||
        ASN1_STRING_set(signer->enc_digest, signature.data(), static_cast<int>(signature.size())) != 1)
        return KV_SIGN_FAILURE("ASN1_STRING_set");
    return kOk;
}

// kSignNoCertificates skips every certificate, the chain included. Otherwise the signer's
// certificate goes first, then the chain in stack order; chain is empty when no chain was
// requested.
int addCertificates(PKCS7* signedData, const SignRequest& request, const X509StackPtr& chain) {
    if (request.flags & kSignNoCertificates) return kOk;
    if (PKCS7_add_certificate(signedData, request.certificate) != 1)
        return KV_SIGN_FAILURE("PKCS7_add_certificate");
    for (int i = 0; chain && i < sk_X509_num(chain.get()); ++i)
        if (PKCS7_add_certificate(signedData, sk_X509_value(chain.get(), i)) != 1)
            return KV_SIGN_FAILURE("PKCS7_add_certificate");
    return kOk;
}

// The SignedData gets data content and a new SignerInfo. Certificates are added, the content is
// copied in, and the signer is finished and added. The detached flag, when set, comes last.
int build(const SignRequest& request, const X509StackPtr& chain, const DigestChoice& choice,
          Pkcs7Ptr& result) {
    Pkcs7Ptr signedData(PKCS7_new());
    if (!signedData || PKCS7_set_type(signedData.get(), NID_pkcs7_signed) != 1 ||
        PKCS7_content_new(signedData.get(), NID_pkcs7_data) != 1)
        return KV_SIGN_FAILURE("PKCS7_set_type");
    Pkcs7SignerInfoPtr signer;
    if (const int code = makeSignerInfo(request, choice, signer); code != kOk) return code;
    if (const int code = addCertificates(signedData.get(), request, chain); code != kOk) return code;
    // ASN1_OCTET_STRING_set takes an int length. The raised reason gives the failure report
    // something to log.
    if (request.data.size() > static_cast<std::size_t>(INT_MAX)) {
        ERR_raise(ERR_LIB_PKCS7, ERR_R_PASSED_INVALID_ARGUMENT);
        return KV_SIGN_FAILURE("ASN1_OCTET_STRING_set");
    }
    if (ASN1_OCTET_STRING_set(signedData->d.sign->contents->d.data, request.data.data(),
                              static_cast<int>(request.data.size())) != 1)
        return KV_SIGN_FAILURE("ASN1_OCTET_STRING_set");
    if (const int code = finishSignerInfo(request, choice, signer.get()); code != kOk) return code;
    // PKCS7_add_signer also records the signer's digest algorithm in the SignedData. The signer is
    // released only after that succeeds; on failure its owner frees it.
    if (PKCS7_add_signer(signedData.get(), signer.get()) != 1) return KV_SIGN_FAILURE("PKCS7_add_signer");
    (void)signer.release(); // the SignedData's now
    // Detaching drops the copied content from the SignedData. The signature, already made over the
    // content digest, stays valid for the detached bytes.
    if ((request.flags & kSignDetached) && PKCS7_set_detached(signedData.get(), 1) != 1)
        return KV_SIGN_FAILURE("PKCS7_set_detached");
    result = std::move(signedData);
    return kOk;
}

// The output pointer and data are checked first; null data with zero length is accepted. Then both
// handles are checked, the chain is fetched if wanted, a digest is chosen, and the key is matched
// against the certificate. The SignedData is built only after all of that, and wrapped in a pkcs7
// handle.
int sign(const CryptoHandle* certificate, const CryptoHandle* privateKey, const CryptoHandle* store,
         const std::uint8_t* data, std::size_t length, int iFlags, int hashSelector,
         CryptoHandle** signature) {
    if (signature == nullptr) {
        KV_LOG_NULL_PARAMETER("signature");
        return kBadArgument;
    }
    if (data == nullptr && length != 0) {
        KV_LOG_NULL_PARAMETER("data");
        return kBadArgument;
    }
    const char* file = log::baseName(__FILE__);
    if (const int code =
            checkCryptoHandle(certificate, HandleType::certificate, "hCert", file, __LINE__, kOperation);
        code != kOk)
        return code;
    if (const int code =
            checkCryptoHandle(privateKey, HandleType::privateKey, "hKey", file, __LINE__, kOperation);
        code != kOk)
        return code;
    // Null data with zero length becomes an empty literal, so the span always has a non-null
    // pointer.
    const SignRequest request{static_cast<X509*>(certificate->object),
                              static_cast<EVP_PKEY*>(privateKey->object),
                              {data != nullptr ? data : reinterpret_cast<const std::uint8_t*>(""), length},
                              iFlags};
    X509StackPtr chain;
    // The chain is looked up in store only when certificates are included and kSignAddChain is
    // set.
    if (!(iFlags & kSignNoCertificates) && (iFlags & kSignAddChain))
        if (const int code = issuerChain(store, request.certificate, chain); code != kOk) return code;
    DigestChoice choice;
    if (!chooseDigest(hashSelector, request.key, choice)) return KV_SIGN_FAILURE("EVP_get_digestbynid");
    // A key that does not match the certificate is refused before any signing work is done.
    if (X509_check_private_key(request.certificate, request.key) != 1) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
        return KV_SIGN_FAILURE("X509_check_private_key");
    }
    Pkcs7Ptr result;
    if (const int code = build(request, chain, choice, result); code != kOk) return code;
    // The PKCS7 is released only after the handle exists. If makeCryptoHandle fails, result still
    // frees it.
    CryptoHandle* handle = makeCryptoHandle(HandleType::pkcs7, result.get());
    if (handle == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return kOutOfMemory;
    }
    (void)result.release(); // the handle's now
    *signature = handle;
    return kOk;
}

} // namespace
} // namespace kora::component::signing

// Runs the one-time OpenSSL set-up first, and turns any exception from sign into kOutOfMemory.
int LxXCrypt_Sign(const kora::component::CryptoHandle* certificate,
                  const kora::component::CryptoHandle* privateKey, const kora::component::CryptoHandle* store,
                  const std::uint8_t* data, std::size_t length, int iFlags, int hashSelector,
                  kora::component::CryptoHandle** signature) {
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::signing::sign(certificate, privateKey, store, data, length, iFlags,
                                              hashSelector, signature);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXCrypt_SignToBase64(const kora::component::CryptoHandle* certificate,
                          const kora::component::CryptoHandle* privateKey,
                          const kora::component::CryptoHandle* store, const std::uint8_t* data,
                          std::size_t length, int iFlags, int hashSelector,
                          kora::component::OutputBuffer* out) {
    using namespace kora::component;
    CryptoHandle* handle = nullptr;
    if (const int code =
            LxXCrypt_Sign(certificate, privateKey, store, data, length, iFlags, hashSelector, &handle);
        code != kOk)
        return code;
    // The temporary signature handle is freed on return whatever the encoder returns, so only the
    // encoded bytes in out outlive the call.
    const CryptoHandlePtr signature(handle);
    // The encoder checks out and reports a missing one as 5005.
    return LxXCrypt_EncodeObject(signature.get(), HandleType::pkcs7, out, kEncodeToBase64, 0);
}
