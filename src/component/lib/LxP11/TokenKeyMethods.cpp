// OpenSSL keys whose private operations run on the token, through RSA and EC_KEY method
// tables. OpenSSL 3 still routes a key with its own method table ("foreign" key) through
// these methods for EVP signing, decryption and derivation; the provider interface would
// need a whole provider for the same four operations. The method tables and the
// RSA/EC_KEY objects are deprecated API, so this file alone allows their warnings.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include <cstring>
#include <mutex>

#include <openssl/ec.h>
#include <openssl/rsa.h>

#include "LxXCrypt/OpenSslSupport.h"
#include "TokenKey.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::p11 {
namespace {

using RsaPtr = std::unique_ptr<RSA, Free<RSA_free>>;
using EcKeyPtr = std::unique_ptr<EC_KEY, Free<EC_KEY_free>>;

// The byte capacity offered to the token for an ECDSA signature. The token must fit its answer
// within this.
constexpr CK_ULONG kEcdsaBufferSize = 150;

// The ex_data free callback registered for both indexes. OpenSSL calls it when the RSA or EC_KEY
// is freed, so the TokenKey the key took lives exactly as long as the key. Deleting a null pointer
// does nothing.
void freeTokenKey(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<TokenKey*>(data);
}

// The shared method tables and ex_data indexes. A nullptr or -1 left here means that step of
// makeMethods failed, and the key makers check for this.
struct Methods {
    RSA_METHOD* rsa = nullptr;
    EC_KEY_METHOD* ec = nullptr;
    int rsaIndex = -1;
    int ecIndex = -1;
};

// Declared ahead because the callbacks below need them, while their definitions need methods().
TokenKey* rsaTokenKey(const RSA* rsa);
TokenKey* ecTokenKey(const EC_KEY* key);

// Only no padding and PKCS#1 padding map to token codes. Any other OpenSSL padding gives -1, and
// the RSA callbacks then fail with -1.
int tokenPadding(int padding) {
    if (padding == RSA_NO_PADDING) return kPaddingNone;
    if (padding == RSA_PKCS1_PADDING) return kPaddingPkcs1;
    return -1;
}

// RSA_private_encrypt: the token's signature primitive.
int rsaPrivateEncrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    TokenKey* tokenKey = rsaTokenKey(rsa);
    const int tokenPad = tokenPadding(padding);
    if (tokenKey == nullptr || tokenPad < 0 || length < 0) return -1;
    // The length starts at RSA_size, the size OpenSSL requires of the output buffer. The token
    // overwrites it with the real length, which becomes the return value.
    CK_ULONG outLength = static_cast<CK_ULONG>(RSA_size(rsa));
    const int code = LxXP11_Encrypt(&tokenKey->session, &tokenKey->key, from, static_cast<CK_ULONG>(length),
                                    to, &outLength, tokenPad);
    // The token's code is kept in lastError, because OpenSSL only sees the -1.
    if (code != 0) {
        tokenKey->lastError = code;
        LX_LOG_ERROR("LxXP11_Encrypt %d", code);
        return -1;
    }
    return static_cast<int>(outLength);
}

// RSA_private_decrypt: the token's decryption (OAEP is removed by OpenSSL after a raw one).
int rsaPrivateDecrypt(int length, const unsigned char* from, unsigned char* to, RSA* rsa, int padding) {
    TokenKey* tokenKey = rsaTokenKey(rsa);
    const int tokenPad = tokenPadding(padding);
    if (tokenKey == nullptr || tokenPad < 0 || length < 0) return -1;
    // Same capacity rule as the encrypt callback: in as RSA_size, out as the decrypted length.
    CK_ULONG outLength = static_cast<CK_ULONG>(RSA_size(rsa));
    const int code = LxXP11_Decrypt(&tokenKey->session, &tokenKey->key, from, static_cast<CK_ULONG>(length),
                                    to, &outLength, tokenPad);
    if (code != 0) {
        tokenKey->lastError = code;
        LX_LOG_ERROR("LxXP11_Decrypt %d", code);
        return -1;
    }
    return static_cast<int>(outLength);
}

// The sign_sig callback. The precomputed kinv and r arguments are ignored. The digest goes
// unchanged to LxXP11_Encrypt, and the token's answer is parsed into an ECDSA_SIG that OpenSSL
// then owns.
ECDSA_SIG* ecdsaSign(const unsigned char* digest, int digestLength, const BIGNUM*, const BIGNUM*,
                     EC_KEY* key) {
    TokenKey* tokenKey = ecTokenKey(key);
    if (tokenKey == nullptr || digestLength < 0) return nullptr;
    std::uint8_t signature[kEcdsaBufferSize];
    // length goes in as the buffer capacity and comes back as the token's signature length.
    CK_ULONG length = sizeof signature;
    const int code = LxXP11_Encrypt(&tokenKey->session, &tokenKey->key, digest,
                                    static_cast<CK_ULONG>(digestLength), signature, &length, kPaddingPkcs1);
    if (code != 0) {
        tokenKey->lastError = code;
        LX_LOG_ERROR("LxXP11_Encrypt %d", code);
        return nullptr;
    }
    EcdsaSigPtr parsed = parseEcdsaSignature(signature, length);
    // Releasing an empty pointer yields nullptr, so a parse failure reaches OpenSSL as nullptr
    // after logging.
    if (!parsed) LX_LOG_ERROR("ECDSA signature of %lu bytes not understood", length);
    return parsed.release();
}

// The compute_key callback. It returns 1 with a freshly allocated secret, or 0 on any failure,
// leaving the outputs untouched.
int ecdhComputeKey(unsigned char** secretOut, size_t* secretLength, const EC_POINT* peer, const EC_KEY* key) {
    TokenKey* tokenKey = ecTokenKey(key);
    const EC_GROUP* group = EC_KEY_get0_group(key);
    if (tokenKey == nullptr || group == nullptr || peer == nullptr) return 0;
    unsigned char* point = nullptr;
    const std::size_t pointLength =
        EC_POINT_point2buf(group, peer, POINT_CONVERSION_UNCOMPRESSED, &point, nullptr);
    // The buffer is wrapped before the length check, so it is freed on every return path.
    const kora::OpenSslBytes ownedPoint(point);
    if (pointLength == 0) return 0;
    // The field size in bytes, rounded up. P-521 has degree 521, giving (521 + 7) / 8 = 66. P-256
    // gives 32.
    const auto fieldBytes = static_cast<CK_ULONG>((EC_GROUP_get_degree(group) + 7) / 8);
    SecretBytes secret;
    const int code =
        LxXP11_ECDHComputeKey(&tokenKey->session, &tokenKey->key, point, pointLength, fieldBytes, &secret);
    if (code != 0) {
        tokenKey->lastError = code;
        LX_LOG_ERROR("LxXP11_ECDHComputeKey %d", code);
        return 0;
    }
    // The secret is copied into OpenSSL-allocated memory, because the caller frees it with
    // OpenSSL's allocator.
    auto* out = static_cast<unsigned char*>(OPENSSL_malloc(secret.size()));
    if (out == nullptr) return 0;
    std::memcpy(out, secret.data(), secret.size());
    *secretOut = out;
    *secretLength = secret.size();
    return 1;
}

// Registers both ex_data indexes with freeTokenKey as the free callback. The RSA table is copied
// from the default and only its private encrypt and decrypt are replaced, so public operations
// stay in OpenSSL software. In the EC table, only sign_sig and compute_key change.
void makeMethods(Methods& m) {
    m.rsaIndex = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, freeTokenKey);
    m.ecIndex = EC_KEY_get_ex_new_index(0, nullptr, nullptr, nullptr, freeTokenKey);
    m.rsa = RSA_meth_dup(RSA_PKCS1_OpenSSL());
    if (m.rsa != nullptr) {
        RSA_meth_set1_name(m.rsa, "token RSA");
        RSA_meth_set_priv_enc(m.rsa, rsaPrivateEncrypt);
        RSA_meth_set_priv_dec(m.rsa, rsaPrivateDecrypt);
    }
    m.ec = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
    if (m.ec != nullptr) {
        int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*,
                    const BIGNUM*, EC_KEY*) = nullptr;
        int (*setup)(EC_KEY*, BN_CTX*, BIGNUM**, BIGNUM**) = nullptr;
        // The default sign and sign_setup are kept, so ECDSA signing still passes through
        // OpenSSL's own sign step and reaches ecdsaSign for the signature itself.
        EC_KEY_METHOD_get_sign(EC_KEY_OpenSSL(), &sign, &setup, nullptr);
        EC_KEY_METHOD_set_sign(m.ec, sign, setup, ecdsaSign);
        EC_KEY_METHOD_set_compute_key(m.ec, ecdhComputeKey);
    }
}

// Made once and kept for the life of the process (keys made from them may live as long).
const Methods& methods() {
    // Function-local statics with call_once build the tables exactly once, even under concurrent
    // first calls. A step that failed is never retried.
    static Methods m;
    static std::once_flag once;
    std::call_once(once, [] { makeMethods(m); });
    return m;
}

// Returns nullptr for a key that carries no TokenKey at this index. The callbacks then fail.
TokenKey* rsaTokenKey(const RSA* rsa) {
    return static_cast<TokenKey*>(RSA_get_ex_data(rsa, methods().rsaIndex));
}
TokenKey* ecTokenKey(const EC_KEY* key) {
    return static_cast<TokenKey*>(EC_KEY_get_ex_data(key, methods().ecIndex));
}

} // namespace

// Requires tokenKey->key.values to be non-null, since it is dereferenced. Each owner is released
// only after the call that takes it succeeds, so an early return frees whatever is still owned.
int makeTokenRsaKey(std::unique_ptr<TokenKey> tokenKey, kora::EvpPkeyPtr* out) {
    const Methods& m = methods();
    if (m.rsa == nullptr || m.rsaIndex < 0)
        return KV_OPENSSL_FAILURE("makeTokenRsaKey", "RSA_meth_dup", component::kOutOfMemory);
    const ObjectValues& v = *tokenKey->key.values;
    BignumPtr n(BN_bin2bn(v.modulus.data(), static_cast<int>(v.modulus.size()), nullptr));
    BignumPtr e(BN_bin2bn(v.publicExponent.data(), static_cast<int>(v.publicExponent.size()), nullptr));
    RsaPtr rsa(RSA_new());
    kora::EvpPkeyPtr pkey(EVP_PKEY_new());
    if (!n || !e || !rsa || !pkey)
        return KV_OPENSSL_FAILURE("makeTokenRsaKey", "RSA_new", component::kOutOfMemory);
    // RSA_set0_key takes n and e only when it succeeds, so they are released only after it returns
    // 1.
    if (RSA_set_method(rsa.get(), m.rsa) != 1 || RSA_set0_key(rsa.get(), n.get(), e.get(), nullptr) != 1)
        return KV_OPENSSL_FAILURE("makeTokenRsaKey", "RSA_set0_key", component::kBadArgument);
    (void)n.release();
    (void)e.release();
    // The flag marks the private key as held outside OpenSSL, since no private exponent is set.
    RSA_set_flags(rsa.get(), RSA_FLAG_EXT_PKEY);
    // Once attached, the TokenKey belongs to the RSA and is deleted by freeTokenKey, even if a
    // later step fails.
    if (RSA_set_ex_data(rsa.get(), m.rsaIndex, tokenKey.get()) != 1)
        return KV_OPENSSL_FAILURE("makeTokenRsaKey", "RSA_set_ex_data", component::kOutOfMemory);
    (void)tokenKey.release();
    if (EVP_PKEY_assign_RSA(pkey.get(), rsa.get()) != 1)
        return KV_OPENSSL_FAILURE("makeTokenRsaKey", "EVP_PKEY_assign_RSA", component::kOutOfMemory);
    (void)rsa.release();
    *out = std::move(pkey);
    return 0;
}

// curve is an OpenSSL curve NID. A null point leaves the key with no public key. A non-null point
// is set on the key through EC_KEY_set_public_key.
int makeTokenEcKey(std::unique_ptr<TokenKey> tokenKey, int curve, const EC_POINT* point,
                   kora::EvpPkeyPtr* out) {
    const Methods& m = methods();
    if (m.ec == nullptr || m.ecIndex < 0)
        return KV_OPENSSL_FAILURE("makeTokenEcKey", "EC_KEY_METHOD_new", component::kOutOfMemory);
    EcKeyPtr key(EC_KEY_new_by_curve_name(curve));
    kora::EvpPkeyPtr pkey(EVP_PKEY_new());
    if (!key || !pkey)
        return KV_OPENSSL_FAILURE("makeTokenEcKey", "EC_KEY_new_by_curve_name", component::kOutOfMemory);
    if (EC_KEY_set_method(key.get(), m.ec) != 1 ||
        (point != nullptr && EC_KEY_set_public_key(key.get(), point) != 1))
        return KV_OPENSSL_FAILURE("makeTokenEcKey", "EC_KEY_set_public_key", component::kBadArgument);
    // From here on, freeing the EC_KEY also deletes the TokenKey, through freeTokenKey.
    if (EC_KEY_set_ex_data(key.get(), m.ecIndex, tokenKey.get()) != 1)
        return KV_OPENSSL_FAILURE("makeTokenEcKey", "EC_KEY_set_ex_data", component::kOutOfMemory);
    (void)tokenKey.release();
    // EVP_PKEY_assign_EC_KEY takes the key only on success, so the key is released after it
    // returns 1.
    if (EVP_PKEY_assign_EC_KEY(pkey.get(), key.get()) != 1)
        return KV_OPENSSL_FAILURE("makeTokenEcKey", "EVP_PKEY_assign_EC_KEY", component::kOutOfMemory);
    (void)key.release();
    *out = std::move(pkey);
    return 0;
}

} // namespace kora::p11
