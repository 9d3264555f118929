/*
 * Issues a localhost server certificate from the local authority. It makes a fresh key of the
 * requested kind and starts a certificate naming the authority's subject as issuer. It adds the
 * server extensions against the authority certificate, then signs with the authority key. Any
 * failing step returns an empty CertifiedKey, so a caller never receives a certificate without its
 * key.
 */
#include "ServerCertificateMaker.h"

#include "CertificateFields.h"
#include "KeyMaker.h"
#include "ServerKeyKinds.h"

namespace kora::veltra::tls {
namespace {

constexpr long kServerValidDays = 825; // the longest server lifetime browsers accept

} // namespace

CertifiedKey issueServerCertificate(const CertifiedKey& authority, ServerKeyKind kind) {
    if (!authority.certificate || !authority.key) return {};
    EvpPkeyPtr key = makeServerKey(kind);
    if (!key) return {};
    X509Ptr certificate =
        startCertificate({"localhost", nullptr}, X509_get_subject_name(authority.certificate.get()),
                         kServerValidDays, key.get());
    if (!certificate) return {};
    // The keyUsage value comes from the kind's traits, so the RSA certificate also permits
    // keyEncipherment while the ECDSA one permits only digitalSignature.
    const struct {
        int nid;
        const char* value;
    } extensions[] = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, traitsOf(kind).keyUsage},
        {NID_ext_key_usage, "serverAuth"},
        {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
        {NID_authority_key_identifier, "keyid:always"},
        {NID_subject_key_identifier, "hash"},
    };
    // The authority certificate is passed as issuer so the authority key identifier can be taken
    // from it; the first extension that fails to add abandons the certificate.
    for (const auto& extension : extensions)
        if (!addExtension(certificate.get(), authority.certificate.get(), extension.nid, extension.value))
            return {};
    if (!signCertificate(certificate.get(), authority.key.get())) return {};
    return {std::move(certificate), std::move(key)};
}

} // namespace kora::veltra::tls
