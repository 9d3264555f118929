// Decryption of CMS EnvelopedData with a private key that may run on a card: the key is
// only used through OpenSSL's EVP operations (CMS_decrypt calls EVP_PKEY_decrypt).
#include <climits>
#include <cstdio>

#include <openssl/cms.h>
#include <openssl/err.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/Decryption.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

constexpr const char* kOperation = "LxXCrypt_Decrypt";

// Reason codes of a failed decryption and their results: 113 a message that cannot be
// decrypted as given, 127 a missing or unmatched part; anything else is 5064.
struct ReasonCode {
    int reason;
    int code;
};
constexpr ReasonCode kDecryptReasons[] = {
    {113, kPkcs7DecodeFailed},
    {127, kCertificateDecodeFailed},
};

int codeOfReason(int reason, int fallback) {
    for (const ReasonCode& row : kDecryptReasons)
        if (row.reason == reason) return row.code;
    return fallback;
}

// Logs "<file> <line> LxXCrypt_Decrypt <call> <reason> '<text>'" for the last queued
// error and drains the queue. With byReason the reason picks the code (fallback for any
// other reason); without it the code is fallback.
int failure(int line, const char* call, int fallback, bool byReason) {
    const unsigned long error = ERR_peek_last_error();
    const int reason = ERR_GET_REASON(error);
    const char* text = ERR_reason_error_string(error);
    char message[512];
    std::snprintf(message, sizeof message, "%s %d %s %s %d '%s'", log::baseName(__FILE__), line, kOperation,
                  call, reason, text != nullptr ? text : "");
    logError(message, "");
    const int code = byReason ? codeOfReason(reason, fallback) : fallback;
    return translateOpenSslError(log::baseName(__FILE__), line, kOperation, call, code);
}

// Whether one of the message's recipient infos (key transport or key agreement) names the
// certificate. CMS_decrypt fails without saying why when none does.
bool hasRecipientFor(CMS_ContentInfo* message, X509* certificate) {
    STACK_OF(CMS_RecipientInfo)* recipients = CMS_get0_RecipientInfos(message);
    for (int i = 0; i < sk_CMS_RecipientInfo_num(recipients); ++i) {
        CMS_RecipientInfo* recipient = sk_CMS_RecipientInfo_value(recipients, i);
        const int type = CMS_RecipientInfo_type(recipient);
        if (type == CMS_RECIPINFO_TRANS && CMS_RecipientInfo_ktri_cert_cmp(recipient, certificate) == 0)
            return true;
        if (type != CMS_RECIPINFO_AGREE) continue;
        STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(recipient);
        for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k)
            if (CMS_RecipientEncryptedKey_cert_cmp(sk_CMS_RecipientEncryptedKey_value(keys, k),
                                                   certificate) == 0)
                return true;
    }
    return false;
}

int checkArguments(const CryptoHandle* certificate, const CryptoHandle* privateKey, const std::uint8_t* der,
                   std::size_t length, int flags, const std::uint8_t* content, std::size_t contentLength) {
    if (der == nullptr || length == 0 || length > static_cast<std::size_t>(LONG_MAX)) {
        KV_LOG_NULL_PARAMETER("der");
        return kBadArgument;
    }
    if ((flags & kDecryptDetached) &&
        (content == nullptr || contentLength == 0 || contentLength > static_cast<std::size_t>(INT_MAX))) {
        KV_LOG_NULL_PARAMETER("encryptedContent");
        return kBadArgument;
    }
    const char* file = log::baseName(__FILE__);
    if (certificate != nullptr)
        if (const int code =
                checkCryptoHandle(certificate, HandleType::certificate, "hCert", file, __LINE__, kOperation);
            code != kOk)
            return code;
    return checkCryptoHandle(privateKey, HandleType::privateKey, "hKey", file, __LINE__, kOperation);
}

int decrypt(const CryptoHandle* certificate, const CryptoHandle* privateKey, const std::uint8_t* der,
            std::size_t length, int flags, const std::uint8_t* content, std::size_t contentLength,
            SecretBytes& clear) {
    if (const int code = checkArguments(certificate, privateKey, der, length, flags, content, contentLength);
        code != kOk)
        return code;
    auto* key = static_cast<EVP_PKEY*>(privateKey->object);
    X509* recipient = certificate != nullptr ? static_cast<X509*>(certificate->object) : nullptr;

    const std::uint8_t* cursor = der;
    const CmsPtr message(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(length)));
    if (!message) return failure(__LINE__, "d2i_CMS_ContentInfo", kPkcs7DecodeFailed, false);
    if (OBJ_obj2nid(CMS_get0_type(message.get())) != NID_pkcs7_enveloped) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return failure(__LINE__, "CMS_get0_type", kPkcs7DecodeFailed, false);
    }
    if (recipient != nullptr && X509_check_private_key(recipient, key) != 1) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_PRIVATE_KEY_DOES_NOT_MATCH_CERTIFICATE);
        return failure(__LINE__, "X509_check_private_key", kCertificateDecodeFailed, false);
    }

    if (recipient != nullptr && !hasRecipientFor(message.get(), recipient)) {
        ERR_raise(ERR_LIB_CMS, CMS_R_NO_MATCHING_RECIPIENT);
        return failure(__LINE__, "CMS_decrypt", kDecryptFailed, true);
    }

    BioPtr detached;
    if (flags & kDecryptDetached) {
        detached.reset(BIO_new_mem_buf(content, static_cast<int>(contentLength)));
        if (!detached) return failure(__LINE__, "BIO_new_mem_buf", kOutOfMemory, false);
    }
    // A memory BIO clears its buffer when it grows and when it is freed.
    const BioPtr output(BIO_new(BIO_s_mem()));
    if (!output) return failure(__LINE__, "BIO_new", kOutOfMemory, false);
    if (CMS_decrypt(message.get(), key, recipient, detached.get(), output.get(), CMS_BINARY) != 1)
        return failure(__LINE__, "CMS_decrypt", kDecryptFailed, true);

    char* bytes = nullptr;
    const long size = BIO_get_mem_data(output.get(), &bytes);
    SecretBytes result;
    if (size > 0)
        result.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                      reinterpret_cast<const std::uint8_t*>(bytes) + size);
    clear = std::move(result);
    return kOk;
}

} // namespace
} // namespace kora::component

int LxXCrypt_Decrypt(const kora::component::CryptoHandle* certificate,
                     const kora::component::CryptoHandle* privateKey, const std::uint8_t* der,
                     std::size_t length, int flags, const std::uint8_t* encryptedContent,
                     std::size_t contentLength, kora::SecretBytes& clear) {
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::decrypt(certificate, privateKey, der, length, flags, encryptedContent,
                                        contentLength, clear);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}
