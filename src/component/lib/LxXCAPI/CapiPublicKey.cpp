// The certificate's public key as base64 of a DER SubjectPublicKeyInfo.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include "CapiSupport.h"
#include "LxXCAPI/LxXCAPI.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "LxXCrypt/TextEncoding.h"

using namespace kora;
using namespace kora::component;

namespace {

// An rsaEncryption key with the modulus and exponent of an RSA or RSA-PSS key, as the
// platform's export and re-import of the RSA public key would give.
int plainRsaKey(const EVP_PKEY* key, EvpPkeyPtr& plain) {
    // Both numbers are given to owners before read is checked, so a key whose exponent cannot be
    // read still frees the modulus.
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    const bool read = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
    const BignumPtr modulus(n);
    const BignumPtr exponent(e);
    if (!read)
        return KV_OPENSSL_FAILURE("LxXCAPI_GetCertPublicKey", "EVP_PKEY_get_bn_param", kGeneralFailure);
    // The new key is built from n and e alone, so an RSA-PSS key loses its parameters and is
    // encoded as a plain rsaEncryption key.
    const ParamBuildPtr build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e) != 1)
        return KV_OPENSSL_FAILURE("LxXCAPI_GetCertPublicKey", "OSSL_PARAM_BLD_push_BN", kOutOfMemory);
    const ParamsPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* made = nullptr;
    // EVP_PKEY_PUBLIC_KEY asks fromdata for a public key, which is all that n and e can make.
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &made, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return KV_OPENSSL_FAILURE("LxXCAPI_GetCertPublicKey", "EVP_PKEY_fromdata", kGeneralFailure);
    plain.reset(made);
    return kOk;
}

} // namespace

// RSA and RSA-PSS keys are rebuilt by plainRsaKey and encoded with i2d_PUBKEY; every other type
// keeps the certificate's own SubjectPublicKeyInfo bytes. The DER is then turned into base64 text
// by base64EncodeLines.
int LxXCAPI_GetCertPublicKey(const CryptoHandle* hCert, std::string& publicKey) {
    return KV_CAPI_GUARDED([&] {
        const X509* cert = nullptr;
        if (const int rc = KV_CAPI_CERTIFICATE(hCert, cert); rc != kOk) return rc;
        ensureOpenSslReady();
        unsigned char* der = nullptr;
        int length = 0;
        // With get0 the key stays the certificate's and is not freed here; it is null when it
        // cannot be decoded.
        const EVP_PKEY* key = X509_get0_pubkey(cert);
        if (key == nullptr) return KV_OPENSSL_FAILURE(__func__, "X509_get0_pubkey", kGeneralFailure);
        if (EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS")) {
            EvpPkeyPtr plain;
            if (const int rc = plainRsaKey(key, plain); rc != kOk) return rc;
            length = i2d_PUBKEY(plain.get(), &der);
        } else {
            length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
        }
        // Both branches leave der to this owner, also when encoding failed.
        const OpenSslBytes owner(der);
        if (length <= 0) return KV_OPENSSL_FAILURE(__func__, "i2d_PUBKEY", kGeneralFailure);
        publicKey = base64EncodeLines({der, static_cast<std::size_t>(length)});
        return kOk;
    });
}
