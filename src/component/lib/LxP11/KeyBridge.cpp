// The key bridge: a token key object becomes a key handle of the crypto library. Private
// keys run their private operations on the token; public keys are ordinary OpenSSL keys
// made from the token's values (their operations need no token).
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include "LxXCrypt/OpenSslSupport.h"
#include "TokenKey.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace {

using kora::EvpPkeyCtxPtr;
using kora::EvpPkeyPtr;
using kora::p11::Bytes;
using kora::p11::ObjectKind;
using kora::p11::ObjectValues;

// Turns the pushed parameters into a public-only EVP_PKEY of the named algorithm. The builder is
// taken by value, so it is freed when this returns. Every failing step, from building the
// parameter array to EVP_PKEY_fromdata, is reported as out of memory, and *out is replaced only on
// success.
int publicKeyFromParams(const char* type, kora::ParamBuildPtr build, EvpPkeyPtr* out) {
    kora::ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return KV_OPENSSL_FAILURE("LxXP11Crypt_P11ToKeyHandle", "EVP_PKEY_fromdata",
                                  kora::component::kOutOfMemory);
    out->reset(pkey);
    return 0;
}

// The RSA public key made from the record's modulus and public exponent, each read by BN_bin2bn as
// an unsigned big-endian integer. A null result from either conversion or from the builder fails
// as out of memory.
int rsaPublicKey(const ObjectValues& v, EvpPkeyPtr* out) {
    kora::BignumPtr n(BN_bin2bn(v.modulus.data(), static_cast<int>(v.modulus.size()), nullptr));
    kora::BignumPtr e(BN_bin2bn(v.publicExponent.data(), static_cast<int>(v.publicExponent.size()), nullptr));
    kora::ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!n || !e || !build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return KV_OPENSSL_FAILURE("LxXP11Crypt_P11ToKeyHandle", "OSSL_PARAM_BLD_push_BN",
                                  kora::component::kOutOfMemory);
    return publicKeyFromParams("RSA", std::move(build), out);
}

// The EC public key made from a curve NID and the point octets. The group is named by the curve's
// short name from OBJ_nid2sn, and the point goes in as the encoded octets left after unwrapping.
int ecPublicKey(int curve, const Bytes& point, EvpPkeyPtr* out) {
    kora::ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build ||
        OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(curve), 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) !=
            1)
        return KV_OPENSSL_FAILURE("LxXP11Crypt_P11ToKeyHandle", "OSSL_PARAM_BLD_push",
                                  kora::component::kOutOfMemory);
    return publicKeyFromParams("EC", std::move(build), out);
}

// Upper-case hexadecimal with two digits per byte, used only to log curve parameters that name no
// curve. For example, the bytes 0x06 0x2A give "062A".
std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 15]);
    }
    return text;
}

// The EC key of a record: curve and point checked, then a token key (private) or an
// ordinary public key.
int ecKey(std::unique_ptr<kora::p11::TokenKey> tokenKey, bool isPrivate, EvpPkeyPtr* out) {
    const ObjectValues& v = *tokenKey->key.values;
    const int curve = kora::p11::namedCurveOf(v.ecParams);
    // Curve parameters that namedCurveOf cannot name are refused as a bad argument, and the
    // parameters are logged in hex.
    if (curve == NID_undef) {
        LX_LOG_ERROR("ecparams %s", hex(v.ecParams).c_str());
        return kora::component::kBadArgument;
    }
    const Bytes point = kora::p11::unwrapEcPoint(v.ecPoint);
    kora::p11::EcGroupPtr group(EC_GROUP_new_by_curve_name(curve));
    if (!group)
        return KV_OPENSSL_FAILURE("LxXP11Crypt_P11ToKeyHandle", "EC_GROUP_new",
                                  kora::component::kOutOfMemory);
    kora::p11::EcPointPtr decoded;
    // A private key can come without a point, because only the curve is read when the token has no
    // matching public key, so decoding is skipped then. A public key always needs its point. A
    // point that does not decode is a bad argument for a private key but is reported as out of
    // memory for a public one.
    if (!point.empty() || !isPrivate) {
        decoded = kora::p11::decodeEcPoint(group.get(), point);
        if (!decoded) return isPrivate ? kora::component::kBadArgument : kora::component::kOutOfMemory;
    }
    // A public key is built from the point octets themselves, so decoded is not used here and
    // decoding above acts only as the check of the point.
    if (!isPrivate) return ecPublicKey(curve, point, out);
    // The token key takes the copied record and the borrowed session. decoded is null when the
    // private key came without a point.
    return kora::p11::makeTokenEcKey(std::move(tokenKey), curve, decoded.get(), out);
}

int bridge(const kora::p11::P11Session& session, kora::p11::P11Object& key,
           kora::component::CryptoHandle** handle) {
    // Only public and private key records can be bridged. Every other kind is refused as a failed
    // public-key decode.
    const bool isPrivate = key.kind == ObjectKind::privateKey;
    if (!isPrivate && key.kind != ObjectKind::publicKey) {
        LX_LOG_ERROR("object kind %u is no key", static_cast<unsigned>(key.kind));
        return kora::component::kPublicKeyDecodeFailed;
    }
    if (!key.values) {
        KV_LOG_NULL_PARAMETER("key values");
        return kora::component::kBadArgument;
    }
    kora::component::ensureOpenSslReady();
    // The bridged key keeps its own copy of the record; the caller's values go to it only
    // once the key is made.
    auto tokenKey = std::make_unique<kora::p11::TokenKey>();
    tokenKey->session = session.borrow();
    tokenKey->key.handle = key.handle;
    std::copy(std::begin(key.label), std::end(key.label), tokenKey->key.label);
    tokenKey->key.labelLength = key.labelLength;
    tokenKey->key.kind = key.kind;
    tokenKey->key.isPrivate = key.isPrivate;
    // The values are copied, not moved, so any failure below leaves the caller's record as it was.
    tokenKey->key.values = std::make_unique<ObjectValues>(*key.values);

    EvpPkeyPtr pkey;
    int code = 0;
    const CK_KEY_TYPE keyType = tokenKey->key.values->keyType;
    if (keyType == CKK_RSA) {
        // A public RSA key reads only the copied values, and tokenKey stays here to be destroyed
        // when bridge returns.
        code = isPrivate ? kora::p11::makeTokenRsaKey(std::move(tokenKey), &pkey)
                         : rsaPublicKey(*tokenKey->key.values, &pkey);
    } else if (keyType == CKK_EC) {
        code = ecKey(std::move(tokenKey), isPrivate, &pkey);
    } else {
        // A key type with no material here still gets a handle, one that holds an empty EVP_PKEY.
        LX_LOG_WARNING("key type %lX has no key material", keyType);
        pkey.reset(EVP_PKEY_new());
        if (!pkey) code = kora::component::kOutOfMemory;
    }
    // On failure the caller's values are still in place, and pkey, if set, is freed here.
    if (code != 0) return code;
    const auto type =
        isPrivate ? kora::component::HandleType::privateKey : kora::component::HandleType::publicKey;
    kora::component::CryptoHandle* made = kora::component::makeCryptoHandle(type, pkey.get());
    if (made == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
    (void)pkey.release();
    key.values.reset();
    *handle = made;
    return 0;
}

} // namespace

// The flags are ignored. Any exception from bridging is reported as out of memory.
int LxXP11Crypt_P11ToKeyHandle(const kora::p11::P11Session* session, kora::p11::P11Object* key, int /*flags*/,
                               kora::component::CryptoHandle** handle) noexcept {
    if (session == nullptr || key == nullptr || handle == nullptr) {
        KV_LOG_NULL_PARAMETER(session == nullptr ? "session" : key == nullptr ? "key" : "handle");
        return kora::component::kBadArgument;
    }
    try {
        return bridge(*session, *key, handle);
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return kora::component::kOutOfMemory;
    }
}
