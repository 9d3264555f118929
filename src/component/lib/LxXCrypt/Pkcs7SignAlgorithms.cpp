// The digest and signature algorithms of a SignerInfo, and the signature over a digest
// made with the key through EVP_PKEY_sign.
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include "LxXCrypt/Signing.h"
#include "Pkcs7SignParts.h"

namespace kora::component::signing {
namespace {

// A hash selector value paired with the OpenSSL digest name it stands for.
struct DigestRow {
    int selector;
    const char* name;
};

// Two selectors both map to SHA1. Only the selector's low four bits are matched against this
// table.
constexpr DigestRow kDigests[] = {
    {kHashSha1, "SHA1"},     {kHashMd5, "MD5"},       {kHashSha1Alt, "SHA1"},  {kHashSha224, "SHA224"},
    {kHashSha256, "SHA256"}, {kHashSha384, "SHA384"}, {kHashSha512, "SHA512"},
};

// Returns the first row's name for the low nibble of the selector, or nullptr when no row has it.
const char* digestNameOf(int selector) {
    for (const DigestRow& row : kDigests)
        if (row.selector == (selector & 0x0F)) return row.name;
    return nullptr;
}

// Key type tests through EVP_PKEY_is_a, which also work for keys held by a provider.
bool isRsa(const EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "RSA") == 1;
}
bool isEc(const EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "EC") == 1;
}
bool isDsa(const EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "DSA") == 1;
}

// An AlgorithmIdentifier of the digest without parameter, as RSASSA-PSS-params want it.
bool setBareDigest(X509_ALGOR* algorithm, int nid) {
    // V_ASN1_UNDEF leaves the parameters absent rather than encoding them as NULL.
    return X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_UNDEF, nullptr) == 1;
}

// rsassaPss with RSASSA-PSS-params: the empty sequence for SHA-1 (all defaults); else the
// digest, MGF1 with the digest, and a salt as long as the digest.
bool setPssAlgorithm(X509_ALGOR* algorithm, const DigestChoice& choice) {
    // Fields assigned into params belong to it, so any early return below frees them along with
    // params.
    const RsaPssParamsPtr params(RSA_PSS_PARAMS_new());
    if (!params) return false;
    // For SHA-1, every field stays absent and the parameters encode as an empty sequence, meaning
    // the defaults: SHA-1, MGF1 with SHA-1, and a 20-byte salt.
    if (choice.nid != NID_sha1) {
        params->hashAlgorithm = X509_ALGOR_new();
        params->maskGenAlgorithm = X509_ALGOR_new();
        params->saltLength = ASN1_INTEGER_new();
        // The MGF1 digest identifier is only packed into DER bytes and never stored, so it keeps
        // its own owner.
        const X509AlgorPtr mgfDigest(X509_ALGOR_new());
        if (params->hashAlgorithm == nullptr || params->maskGenAlgorithm == nullptr ||
            params->saltLength == nullptr || !mgfDigest ||
            !setBareDigest(params->hashAlgorithm, choice.nid) ||
            !setBareDigest(mgfDigest.get(), choice.nid) ||
            ASN1_INTEGER_set(params->saltLength, choice.length) != 1)
            return false;
        // Once X509_ALGOR_set0 succeeds, the packed string belongs to the identifier, which is why
        // it is released next.
        Asn1StringPtr mgfParameter(ASN1_item_pack(mgfDigest.get(), ASN1_ITEM_rptr(X509_ALGOR), nullptr));
        if (!mgfParameter || X509_ALGOR_set0(params->maskGenAlgorithm, OBJ_nid2obj(NID_mgf1), V_ASN1_SEQUENCE,
                                             mgfParameter.get()) != 1)
            return false;
        (void)mgfParameter.release(); // now the identifier's
    }
    Asn1StringPtr der(ASN1_item_pack(params.get(), ASN1_ITEM_rptr(RSA_PSS_PARAMS), nullptr));
    if (!der || X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_rsassaPss), V_ASN1_SEQUENCE, der.get()) != 1)
        return false;
    (void)der.release();
    return true;
}

} // namespace

// pss is set when the selector's low byte lies between kHashPss and kHashPss with all four low
// bits set; the low nibble still picks the digest. Keys that are not RSA, EC or DSA are refused,
// as are PSS with a non-RSA key and MD5 with PSS or an EC key. The chosen digest's NID and size
// are then recorded for the later steps.
bool chooseDigest(int hashSelector, const EVP_PKEY* key, DigestChoice& choice) {
    const int selectorByte = hashSelector & 0xFF;
    choice.pss = selectorByte >= kHashPss && selectorByte <= (kHashPss | 0x0F);
    // A DSA key always signs with SHA-1.
    const char* name = isDsa(key) ? "SHA1" : digestNameOf(hashSelector);
    if (name == nullptr) {
        // The reason is pushed onto the OpenSSL error queue so that the caller's error report has
        // something to log.
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
        return false;
    }
    if ((!isRsa(key) && !isEc(key) && !isDsa(key)) || (choice.pss && !isRsa(key))) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_SIGNING_NOT_SUPPORTED_FOR_THIS_KEY_TYPE);
        return false;
    }
    const bool md5 = (hashSelector & 0x0F) == kHashMd5;
    if (md5 && (choice.pss || isEc(key))) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
        return false;
    }
    choice.md.reset(EVP_MD_fetch(nullptr, name, nullptr));
    if (!choice.md) return false;
    choice.nid = EVP_MD_get_type(choice.md.get());
    choice.length = EVP_MD_get_size(choice.md.get());
    // A non-positive size is treated as failure, since the PSS salt and digest buffers are sized
    // from it.
    return choice.length > 0;
}

// PSS gets rsassaPss with its parameters. EC gets the combined ECDSA-with-digest identifier with a
// NULL parameter. DSA gets the plain dsa identifier with no parameter. Any other key, which is RSA
// after chooseDigest's checks, gets rsaEncryption with NULL.
bool setSignatureAlgorithm(X509_ALGOR* algorithm, const EVP_PKEY* key, const DigestChoice& choice) {
    if (choice.pss) return setPssAlgorithm(algorithm, choice);
    if (isEc(key)) {
        int signatureNid = NID_undef;
        if (OBJ_find_sigid_by_algs(&signatureNid, choice.nid, NID_X9_62_id_ecPublicKey) != 1) {
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
            return false;
        }
        return X509_ALGOR_set0(algorithm, OBJ_nid2obj(signatureNid), V_ASN1_NULL, nullptr) == 1;
    }
    if (isDsa(key)) return X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_dsa), V_ASN1_UNDEF, nullptr) == 1;
    return X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) == 1;
}

bool signDigest(EVP_PKEY* key, const DigestChoice& choice, std::span<const std::uint8_t> digest,
                std::vector<std::uint8_t>& signature) {
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!context || EVP_PKEY_sign_init(context.get()) <= 0) return false;
    // Padding is set only for RSA keys; EC and DSA contexts take no padding mode.
    if (isRsa(key) && EVP_PKEY_CTX_set_rsa_padding(context.get(), choice.pss ? RSA_PKCS1_PSS_PADDING
                                                                             : RSA_PKCS1_PADDING) <= 0)
        return false;
    if (EVP_PKEY_CTX_set_signature_md(context.get(), choice.md.get()) <= 0) return false;
    // The MGF1 digest and salt length match what setPssAlgorithm writes, so the signature agrees
    // with its stated parameters.
    if (choice.pss && (EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), choice.md.get()) <= 0 ||
                       EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), choice.length) <= 0))
        return false;
    std::size_t size = 0;
    // The first call with no output only reports the maximum size. The second call writes the
    // signature, and the resize trims to the real length, which can be shorter for ECDSA.
    if (EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) <= 0) return false;
    signature.resize(size);
    if (EVP_PKEY_sign(context.get(), signature.data(), &size, digest.data(), digest.size()) <= 0)
        return false;
    signature.resize(size);
    return true;
}

} // namespace kora::component::signing
