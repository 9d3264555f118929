/*
 * Makes the local authority: a fresh P-384 key, a self-issued certificate valid 3653 days, four
 * extensions, then a self-signature. Any failed step returns an empty CertifiedKey.
 */
#include "AuthorityMaker.h"

#include "CertificateFields.h"
#include "KeyMaker.h"

namespace kora::veltra::tls {
namespace {

// 10 × 365 + 3 gives 3653 days.
constexpr long kAuthorityValidDays = 10L * 365L + 3L; // ten years, leap days included

struct ExtensionText {
    int nid;
    const char* value;
};

// The constraints are what make a leaked authority harmless beyond this machine's names.
constexpr ExtensionText kAuthorityExtensions[] = {
    {NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"},
    {NID_subject_key_identifier, "hash"},
    {NID_name_constraints, "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,"
                           "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
};

} // namespace

CertifiedKey makeAuthority() {
    EvpPkeyPtr key = makeEcP384Key();
    if (!key) return {};
    X509Ptr certificate =
        startCertificate({kAuthorityName, "KoraVeltra"}, nullptr, kAuthorityValidDays, key.get());
    if (!certificate) return {};
    // The certificate is its own issuer, which also serves the key identifiers. pathlen:0 lets the
    // authority sign only end certificates.
    for (const ExtensionText& extension : kAuthorityExtensions)
        if (!addExtension(certificate.get(), certificate.get(), extension.nid, extension.value)) return {};
    if (!signCertificate(certificate.get(), key.get())) return {};
    return {std::move(certificate), std::move(key)};
}

} // namespace kora::veltra::tls
