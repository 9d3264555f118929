// CMS EnvelopedData to recipient certificates, with the content cipher chosen by the
// caller's selector.
#include <climits>
#include <optional>

#include <openssl/cms.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/Encryption.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

// Operation name used in the log lines and error reports of this file.
constexpr const char* kOperation = "LxXCrypt_Encrypt";

// The selector maps to an OpenSSL fetch name. needsLegacy marks the ciphers that the legacy
// provider carries, which is used to explain a failed fetch.
struct ContentCipher {
    int selector;
    const char* name;
    bool needsLegacy;
};

// Two selectors map to AES-128-CBC. The search stops at the first row whose selector matches.
constexpr ContentCipher kContentCiphers[] = {
    {kCipherAes128, "AES-128-CBC", false},    {kCipherDes, "DES-CBC", true},
    {kCipherDesEde3, "DES-EDE3-CBC", false},  {kCipherRc4, "RC4", true},
    {kCipherAes128Alt, "AES-128-CBC", false}, {kCipherAes192, "AES-192-CBC", false},
    {kCipherAes256, "AES-256-CBC", false},
};

// Only the low byte of the selector is compared, so any higher bits the caller sets are ignored.
const ContentCipher* contentCipherOf(int selector) {
    for (const ContentCipher& cipher : kContentCiphers)
        if (cipher.selector == (selector & 0xFF)) return &cipher;
    return nullptr;
}

// The cipher is fetched by name from the default library context. On failure, a legacy cipher with
// no legacy provider gets an extra explanatory log line first. The OpenSSL error queue is then
// reported with kNotSupported as the fallback code.
int fetchCipher(const ContentCipher& choice, EvpCipherPtr& cipher) {
    cipher.reset(EVP_CIPHER_fetch(nullptr, choice.name, nullptr));
    if (cipher) return kOk;
    if (choice.needsLegacy && !legacyProviderLoaded())
        logError("LxXCrypt_Encrypt: the legacy provider is not loaded, no cipher ", choice.name);
    return KV_OPENSSL_FAILURE(kOperation, "EVP_CIPHER_fetch", kNotSupported);
}

int encrypt(const CryptoHandle* const* recipients, std::size_t count, const std::uint8_t* data,
            std::size_t length, int cipherSelector, int flags, OutputBuffer* out) {
    // Empty data with a null pointer is allowed. The INT_MAX limit exists because the memory BIO
    // takes an int length.
    if (recipients == nullptr || count == 0 || out == nullptr || (data == nullptr && length != 0) ||
        length > static_cast<std::size_t>(INT_MAX)) {
        logError("LxXCrypt_Encrypt: missing or oversized argument", "");
        return kBadArgument;
    }
    // Each recipient must be a live certificate handle; the first bad one ends the call with its
    // code.
    for (std::size_t i = 0; i < count; ++i)
        if (const int code = checkCryptoHandle(recipients[i], HandleType::certificate, "hCerts",
                                               log::baseName(__FILE__), __LINE__, kOperation);
            code != kOk)
            return code;
    const ContentCipher* choice = contentCipherOf(cipherSelector);
    if (choice == nullptr) {
        logError("LxXCrypt_Encrypt: unsupported cipher selector ", cipherSelector);
        return kBadArgument;
    }
    EvpCipherPtr cipher;
    if (const int code = fetchCipher(*choice, cipher); code != kOk) return code;

    const bool detached = (flags & kEncryptDetached) != 0;
    // CMS_PARTIAL lets recipients be added after CMS_encrypt is called with no certificates.
    // CMS_BINARY keeps the content bytes untranslated. CMS_DETACHED leaves the encrypted content
    // out of the output.
    const unsigned int cmsFlags = CMS_BINARY | CMS_PARTIAL | (detached ? CMS_DETACHED : 0u);
    const CmsPtr cms(CMS_encrypt(nullptr, nullptr, cipher.get(), cmsFlags));
    if (!cms) return KV_OPENSSL_FAILURE(kOperation, "CMS_encrypt", kEncryptFailed);
    for (std::size_t i = 0; i < count; ++i) {
        // The cast is sound because checkCryptoHandle confirmed each handle is a certificate.
        auto* certificate = static_cast<X509*>(recipients[i]->object);
        if (CMS_add1_recipient_cert(cms.get(), certificate, 0) == nullptr)
            return KV_OPENSSL_FAILURE(kOperation, "CMS_add1_recipient_cert", kEncryptFailed);
    }
    // For zero length a non-null empty literal is passed instead of data, so the BIO still gets a
    // pointer.
    const BioPtr content(
        BIO_new_mem_buf(length ? data : reinterpret_cast<const std::uint8_t*>(""), static_cast<int>(length)));
    if (!content) return KV_OPENSSL_FAILURE(kOperation, "BIO_new_mem_buf", kOutOfMemory);
    // Encrypts the content from the BIO and completes the structure; it must run before the DER
    // encoding below.
    if (CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY) != 1)
        return KV_OPENSSL_FAILURE(kOperation, "CMS_final", kEncryptFailed);

    std::uint8_t* derBytes = nullptr;
    // i2d allocates the bytes; OpenSslBytes frees them after fillOutputBuffer has copied them out.
    const int derLength = i2d_CMS_ContentInfo(cms.get(), &derBytes);
    if (derLength <= 0) return KV_OPENSSL_FAILURE(kOperation, "i2d_CMS_ContentInfo", kEncryptFailed);
    const OpenSslBytes der(derBytes);
    return fillOutputBuffer(out, {der.get(), static_cast<std::size_t>(derLength)});
}

} // namespace
} // namespace kora::component

// The exported entry runs the one-time OpenSSL set-up first, and maps any exception from encrypt
// to kOutOfMemory.
int LxXCrypt_Encrypt(const kora::component::CryptoHandle* const* recipients, std::size_t count,
                     const std::uint8_t* data, std::size_t length, int cipherSelector, int flags,
                     kora::component::OutputBuffer* out) {
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::encrypt(recipients, count, data, length, cipherSelector, flags, out);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}
