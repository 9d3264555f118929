// The issuer chain the signer can add from a certificate store: the verification chain
// of the signing certificate without the certificate itself.
#include <openssl/x509_vfy.h>

#include "component/ComponentCodes.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "Pkcs7SignParts.h"
#include "VeltraUtil/Log.h"

namespace kora::component::signing {

int issuerChain(const CryptoHandle* store, X509* certificate, X509StackPtr& chain) {
    if (const int code = checkCryptoHandle(store, HandleType::store, "hStore", log::baseName(__FILE__),
                                           __LINE__, kOperation);
        code != kOk)
        return code;
    const X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), static_cast<X509_STORE*>(store->object), certificate,
                                        nullptr) != 1)
        return KV_SIGN_FAILURE("X509_STORE_CTX_init");
    // A chain that does not verify (an expired or missing issuer) is still added as far as
    // it was built; the signature itself does not depend on it.
    if (X509_verify_cert(context.get()) != 1) {
        logWarning("LxXCrypt_Sign: the issuer chain does not verify: ",
                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get())));
    }
    chain.reset(X509_STORE_CTX_get1_chain(context.get()));
    if (!chain) chain.reset(sk_X509_new_null());
    if (!chain) return KV_SIGN_FAILURE("sk_X509_new_null");
    if (sk_X509_num(chain.get()) > 0) X509_free(sk_X509_shift(chain.get()));
    return kOk;
}

} // namespace kora::component::signing
