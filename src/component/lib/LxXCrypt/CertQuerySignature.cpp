// Names of the certificate's signature algorithm and of a signer's digest algorithm.
#include <openssl/pkcs7.h>

#include "CertQuerySupport.h"
#include "LxXCrypt/CertQueries.h"

using namespace kora::component;

namespace {

// OpenSSL short name of an algorithm identifier; 5001 when it has none.
int shortNameOf(const ASN1_OBJECT* algorithm, const char* operation, std::string& name) {
    const int nid = OBJ_obj2nid(algorithm);
    // A short name is only looked up for a known NID. Both an unregistered OID and a NID without a
    // short name give kGeneralFailure, and the dotted text is logged.
    const char* shortName = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
    if (shortName == nullptr) {
        LX_LOG_ERROR("%s algorithm %s has no name", operation, dottedText(algorithm).c_str());
        return kGeneralFailure;
    }
    name = shortName;
    return kOk;
}

} // namespace

// certificateOf also registers the component's identifiers, so OIDs from that table resolve to
// their short names here. X509_get0_signature hands back the certificate's outer
// signatureAlgorithm.
int LxXCrypt_CertGetSignatureAlgorithm(const CryptoHandle* hCert, std::string& name) {
    return guardedQuery(__func__, [&] {
        const X509* cert = nullptr;
        if (const int rc = certificateOf(hCert, __func__, cert); rc != kOk) return rc;
        const X509_ALGOR* algorithm = nullptr;
        // Only the algorithm is needed, so the signature-value out-parameter is null.
        X509_get0_signature(nullptr, &algorithm, cert);
        const ASN1_OBJECT* object = nullptr;
        X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
        return shortNameOf(object, __func__, name);
    });
}

// index is zero-based. With two signers, 0 and 1 are accepted and 2 returns
// kSignerIndexOutOfRange. A PKCS7 that is not SignedData returns kNotSignedData before the index
// is checked.
int LxXCrypt_SignatureGetAlgorithm(const CryptoHandle* hSignature, int index, std::string& name) {
    return guardedQuery(__func__, [&] {
        if (const int rc = checkCryptoHandle(hSignature, HandleType::pkcs7, "hSignature",
                                             kora::log::baseName(__FILE__), __LINE__, __func__);
            rc != kOk)
            return rc;
        auto* p7 = static_cast<PKCS7*>(hSignature->object);
        if (!PKCS7_type_is_signed(p7) || p7->d.sign == nullptr) {
            LX_LOG_ERROR("%s not a SignedData: %d", __func__, OBJ_obj2nid(p7->type));
            return kNotSignedData;
        }
        STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
        // A missing signer stack counts as zero signers, so every index is rejected.
        const int count = signers == nullptr ? 0 : sk_PKCS7_SIGNER_INFO_num(signers);
        if (index < 0 || index >= count) {
            LX_LOG_ERROR("%s signer index %d of %d", __func__, index, count);
            return kSignerIndexOutOfRange;
        }
        const PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, index);
        const ASN1_OBJECT* digest = nullptr;
        // The result is the digest algorithm of the chosen SignerInfo, such as "SHA256", not the
        // signature algorithm.
        X509_ALGOR_get0(&digest, nullptr, nullptr, signer->digest_alg);
        return shortNameOf(digest, __func__, name);
    });
}
