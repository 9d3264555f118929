// One RSA block with a public key, and the public key of a certificate.
#include <openssl/rsa.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/Encryption.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

// Operation name for the handle check and the OpenSSL failure reports of publicEncrypt;
// certGetPublicKey uses its own name.
constexpr const char* kOperation = "LxXCrypt_PublicEncrypt";

// Sets the padding the selector names; false for a selector outside the table.
bool setPadding(EVP_PKEY_CTX* context, int padding, bool& known) {
    // known starts true, so only a selector that matches none of the three branches reports itself
    // as unknown. A false return with known still true means OpenSSL refused the setting.
    known = true;
    if (padding == kPaddingPkcs1) return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0;
    // This is tested after the exact PKCS#1 match, so any selector that carries the raw bit gets
    // no padding, whatever its other bits are.
    if (padding & kPaddingRaw) return EVP_PKEY_CTX_set_rsa_padding(context, RSA_NO_PADDING) > 0;
    // The high nibble selects OAEP and the low nibble picks the hash: 4, 5 and 6 give SHA-256,
    // SHA-384 and SHA-512, and any other value gives SHA-1. The same hash is set for both OAEP and
    // MGF1.
    if ((padding & 0xF0) == kPaddingOaep) {
        const EVP_MD* digest = EVP_sha1();
        switch (padding & 0x0F) {
        case 4:
            digest = EVP_sha256();
            break;
        case 5:
            digest = EVP_sha384();
            break;
        case 6:
            digest = EVP_sha512();
            break;
        default:
            break;
        }
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_OAEP_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_oaep_md(context, digest) > 0 &&
               EVP_PKEY_CTX_set_rsa_mgf1_md(context, digest) > 0;
    }
    known = false;
    return false;
}

int publicEncrypt(const CryptoHandle* publicKey, const std::uint8_t* data, std::size_t length, int padding,
                  OutputBuffer* out) {
    if (const int code = checkCryptoHandle(publicKey, HandleType::publicKey, "hPubKey",
                                           log::baseName(__FILE__), __LINE__, kOperation);
        code != kOk)
        return code;
    // A null data pointer is accepted only with length 0, which encrypts an empty message.
    if (out == nullptr || (data == nullptr && length != 0)) {
        KV_LOG_NULL_PARAMETER(out == nullptr ? "out" : "data");
        return kBadArgument;
    }
    auto* key = static_cast<EVP_PKEY*>(publicKey->object);
    // Only RSA keys are accepted. Any other key type is reported as a public-key decode failure,
    // not an encryption failure.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        logError("LxXCrypt_PublicEncrypt: not an RSA key, type ", EVP_PKEY_get_base_id(key));
        return kPublicKeyDecodeFailed;
    }
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || EVP_PKEY_encrypt_init(context.get()) <= 0)
        return KV_OPENSSL_FAILURE(kOperation, "EVP_PKEY_encrypt_init", kEncryptFailed);
    bool known = true;
    if (!setPadding(context.get(), padding, known)) {
        if (!known) {
            logError("LxXCrypt_PublicEncrypt: unknown padding selector ", padding);
            return kBadArgument;
        }
        return KV_OPENSSL_FAILURE(kOperation, "EVP_PKEY_CTX_set_rsa_padding", kEncryptFailed);
    }
    const std::uint8_t empty = 0;
    // With length 0, the address of a local zero byte is passed, so OpenSSL never receives a null
    // input pointer.
    const std::uint8_t* input = length ? data : &empty;
    std::size_t blockLength = 0;
    // The first call has no output buffer and only reports the block size (for example, 256 bytes
    // for a 2048-bit key). The second call fills the block and sets blockLength to the bytes
    // written, and only that many are handed out.
    if (EVP_PKEY_encrypt(context.get(), nullptr, &blockLength, input, length) <= 0)
        return KV_OPENSSL_FAILURE(kOperation, "RSA_public_encrypt", kEncryptFailed);
    Bytes block(blockLength);
    if (EVP_PKEY_encrypt(context.get(), block.data(), &blockLength, input, length) <= 0)
        return KV_OPENSSL_FAILURE(kOperation, "RSA_public_encrypt", kEncryptFailed);
    return fillOutputBuffer(out, std::span(block).first(blockLength));
}

int certGetPublicKey(const CryptoHandle* certificate, CryptoHandle** publicKey) {
    static constexpr const char* kGetOperation = "LxXCrypt_CertGetPublicKey";
    if (const int code = checkCryptoHandle(certificate, HandleType::certificate, "hCert",
                                           log::baseName(__FILE__), __LINE__, kGetOperation);
        code != kOk)
        return code;
    if (publicKey == nullptr) {
        KV_LOG_NULL_PARAMETER("hPubKey");
        return kBadArgument;
    }
    // X509_get_pubkey returns a key the caller must free. key holds it until the handle takes it
    // over, and frees it on the early return, because makeCryptoHandle leaves ownership with the
    // caller when it fails.
    EvpPkeyPtr key(X509_get_pubkey(static_cast<X509*>(certificate->object)));
    if (!key) return KV_OPENSSL_FAILURE(kGetOperation, "X509_get_pubkey", kPublicKeyDecodeFailed);
    CryptoHandle* handle = makeCryptoHandle(HandleType::publicKey, key.get());
    if (handle == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return kOutOfMemory;
    }
    (void)key.release(); // the handle owns it now
    *publicKey = handle;
    return kOk;
}

} // namespace
} // namespace kora::component

int LxXCrypt_PublicEncrypt(const kora::component::CryptoHandle* publicKey, const std::uint8_t* data,
                           std::size_t length, int padding, kora::component::OutputBuffer* out) {
    // OpenSSL is prepared before any work. Any exception from the operation, such as a failed
    // allocation of the block, becomes kOutOfMemory.
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::publicEncrypt(publicKey, data, length, padding, out);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}

int LxXCrypt_CertGetPublicKey(const kora::component::CryptoHandle* certificate,
                              kora::component::CryptoHandle** publicKey) {
    kora::component::ensureOpenSslReady();
    try {
        return kora::component::certGetPublicKey(certificate, publicKey);
    } catch (...) {
        return kora::component::kOutOfMemory; // a log line that could not allocate
    }
}
