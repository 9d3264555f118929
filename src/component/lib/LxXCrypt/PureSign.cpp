// Raw signing: digest (or take the caller's digest), wrap it in a DigestInfo unless asked
// not to, and hand it to the key's private-key primitive with the padding the flag asks for.
#include "LxXCrypt/PureSign.h"

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/DigestSelector.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "component/ComponentLog.h"

namespace kora::component {
namespace {

// Bits 4..7 of hashFlag choose the padding mode. signWithKey selects PSS only when they equal
// kPureSignPss exactly.
constexpr int kPaddingModeMask = 0xF0;

// DER DigestInfo: the digest's algorithm identifier with a NULL parameter, then the digest.
int wrapInDigestInfo(const EVP_MD* md, const Bytes& digest, Bytes& out) {
    X509_SIG* info = X509_SIG_new();
    if (info == nullptr) return kOutOfMemory;
    // owner frees the structure on every return. algorithm and value point inside it and need no
    // freeing of their own.
    const std::unique_ptr<X509_SIG, Free<X509_SIG_free>> owner(info);
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(info, &algorithm, &value);
    // This writes the digest's identifier with an explicit NULL parameter, then the digest as an
    // OCTET STRING. For SHA-256 the DER is 51 bytes: a 19-byte header followed by the 32-byte
    // digest.
    if (X509_ALGOR_set0(algorithm, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size())) != 1)
        return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "X509_SIG", kOutOfMemory);
    unsigned char* der = nullptr;
    // Because der is null, i2d allocates the encoding. derOwner frees it once it has been copied
    // into out.
    const int length = i2d_X509_SIG(info, &der);
    if (length <= 0) return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "i2d_X509_SIG", kOutOfMemory);
    const OpenSslBytes derOwner(der);
    out.assign(der, der + length);
    return kOk;
}

// The digest PSS works with: SHA-256/384/512 for selectors 4/5/6, SHA-1 otherwise.
const EVP_MD* pssDigest(int hashFlag) {
    switch (hashFlag & kDigestSelectorMask) {
    case 4: return EVP_sha256();
    case 5: return EVP_sha384();
    case 6: return EVP_sha512();
    default: return EVP_sha1();
    }
}

int signWithKey(EVP_PKEY* key, const Bytes& value, int hashFlag, Bytes& signature) {
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) != 1)
        return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "EVP_PKEY_sign_init", kSignFailed);

    Bytes input = value;
    // Padding is set only for RSA keys. EC and DSA keys sign with the context's defaults.
    if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS")) {
        int padding = RSA_PKCS1_PADDING;
        if ((hashFlag & kPaddingModeMask) == kPureSignPss) {
            padding = RSA_PKCS1_PSS_PADDING;
            const EVP_MD* md = pssDigest(hashFlag);
            // PSS uses the same hash for the signature and for MGF1, and a salt as long as the
            // digest, for example 32 bytes for SHA-256 or 64 for SHA-512.
            if (EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1 ||
                EVP_PKEY_CTX_set_signature_md(context.get(), md) != 1 ||
                EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), md) != 1 ||
                EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), EVP_MD_get_size(md)) != 1)
                return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "RSA-PSS parameters", kSignFailed);
        } else {
            if ((hashFlag & kPureSignRawRsa) != 0) {
                // A raw RSA operation works on a value of the key's size, zero-padded on the left.
                padding = RSA_NO_PADDING;
                // For example, a 2048-bit key gives 256, so a 51-byte DigestInfo gets 205 leading
                // zeros. Input longer than the key size is refused before signing.
                const auto size = static_cast<std::size_t>(EVP_PKEY_get_size(key));
                if (input.size() > size) return kBadArgument;
                input.insert(input.begin(), size - input.size(), 0);
            }
            if (EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) != 1)
                return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "EVP_PKEY_CTX_set_rsa_padding", kSignFailed);
        }
    }
    std::size_t size = 0;
    // The first call only reports the largest signature size. The second writes the signature and
    // sets size to its true length, which the resize keeps, because ECDSA and DSA signatures can
    // be shorter than the maximum.
    if (EVP_PKEY_sign(context.get(), nullptr, &size, input.data(), input.size()) != 1)
        return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "EVP_PKEY_sign", kSignFailed);
    Bytes out(size);
    if (EVP_PKEY_sign(context.get(), out.data(), &size, input.data(), input.size()) != 1)
        return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "EVP_PKEY_sign", kSignFailed);
    out.resize(size);
    signature = std::move(out);
    return kOk;
}

} // namespace
} // namespace kora::component

int LxXCrypt_PureSign(const kora::component::CryptoHandle* hKey, const std::uint8_t* data, std::size_t length,
                      int hashFlag, kora::component::Bytes& signature) {
    using namespace kora::component;
    // OpenSSL is readied and the private-key handle is checked before the other arguments. Null
    // data is accepted only with length 0.
    ensureOpenSslReady();
    if (const int checked = checkCryptoHandle(hKey, HandleType::privateKey, "hKey", kora::log::baseName(__FILE__),
                                              __LINE__, "LxXCrypt_PureSign");
        checked != kOk)
        return checked;
    if (data == nullptr && length > 0) return kBadArgument;
    const EVP_MD* md = digestForSelector(hashFlag);
    if (md == nullptr) return kBadArgument;
    auto* key = static_cast<EVP_PKEY*>(hKey->object);

    Bytes digest;
    // With kPureSignHashData the data is hashed here. Otherwise it must already be a digest of
    // exactly the selected hash's size, for example 32 bytes for SHA-256.
    if ((hashFlag & kPureSignHashData) != 0) {
        digest.resize(static_cast<std::size_t>(EVP_MD_get_size(md)));
        unsigned int digestLength = 0;
        if (EVP_Digest(data, length, digest.data(), &digestLength, md, nullptr) != 1)
            return KV_OPENSSL_FAILURE("LxXCrypt_PureSign", "EVP_Digest", kSignFailed);
    } else {
        if (length != static_cast<std::size_t>(EVP_MD_get_size(md))) {
            LX_LOG_ERROR("Invalid md length %d %d", static_cast<int>(length), EVP_MD_get_size(md));
            return kBadArgument;
        }
        digest.assign(data, data + length);
    }

    const bool isEc = EVP_PKEY_is_a(key, "EC");
    Bytes value = digest;
    // value starts as the bare digest. It is wrapped in a DigestInfo only when the no-DigestInfo
    // bit and the PSS bit are both clear and the key is not EC, so PSS and EC keys sign the digest
    // itself.
    if ((hashFlag & kPureSignNoDigestInfo) == 0 && (hashFlag & kPureSignPss) == 0 && !isEc) {
        if (const int wrapped = wrapInDigestInfo(md, digest, value); wrapped != kOk) return wrapped;
        // The DigestInfo must be shorter than the key size. For example, with a 512-bit key (64
        // bytes) the 83-byte SHA-512 DigestInfo is refused.
        if (value.size() > static_cast<std::size_t>(EVP_PKEY_get_size(key)) - 1) return kBadArgument;
    }
    return signWithKey(key, value, hashFlag, signature);
}
