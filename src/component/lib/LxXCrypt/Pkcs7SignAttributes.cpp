// The signed attributes of a SignerInfo: contentType and the S/MIME capabilities when it
// is made, signingTime and messageDigest when it is finished, and the DER that is signed.
#include <openssl/objects.h>

#include "Pkcs7SignParts.h"

namespace kora::component::signing {
namespace {

struct AlgorithmStackFree {
    void operator()(STACK_OF(X509_ALGOR) * algorithms) const noexcept {
        sk_X509_ALGOR_pop_free(algorithms, X509_ALGOR_free);
    }
};

// The capabilities in the order they are listed; -1 is an identifier without parameter,
// a number the RC2 key length in bits.
struct Capability {
    int nid;
    int keyBits;
};
constexpr Capability kCapabilities[] = {
    {NID_des_ede3_cbc, -1}, {NID_rc2_cbc, 128}, {NID_rc2_cbc, 64}, {NID_des_cbc, -1}, {NID_rc2_cbc, 40},
};

} // namespace

bool addLeadingAttributes(PKCS7_SIGNER_INFO* signer) {
    if (PKCS7_add_signed_attribute(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                   OBJ_nid2obj(NID_pkcs7_data)) != 1)
        return false;
    const std::unique_ptr<STACK_OF(X509_ALGOR), AlgorithmStackFree> capabilities(sk_X509_ALGOR_new_null());
    if (!capabilities) return false;
    for (const Capability& capability : kCapabilities)
        if (PKCS7_simple_smimecap(capabilities.get(), capability.nid, capability.keyBits) != 1) return false;
    return PKCS7_add_attrib_smimecap(signer, capabilities.get()) == 1;
}

bool addClosingAttributes(PKCS7_SIGNER_INFO* signer, std::span<const std::uint8_t> contentDigest) {
    // With no time given the attribute gets the current time (UTCTime until 2050).
    return PKCS7_add0_attrib_signing_time(signer, nullptr) == 1 &&
           PKCS7_add1_attrib_digest(signer, contentDigest.data(), static_cast<int>(contentDigest.size())) ==
               1;
}

bool signedAttributesDer(PKCS7_SIGNER_INFO* signer, std::vector<std::uint8_t>& der) {
    std::uint8_t* bytes = nullptr;
    const int length = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(signer->auth_attr), &bytes,
                                     ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
    if (length <= 0) return false;
    const OpenSslBytes owner(bytes);
    der.assign(bytes, bytes + length);
    return true;
}

} // namespace kora::component::signing
