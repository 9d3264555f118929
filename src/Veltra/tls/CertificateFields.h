#pragma once
// The fields every certificate made here shares: version 3, a random positive 16-byte
// serial, validity from an hour ago, names, extensions, and the ECDSA-SHA384 signature.
#include "OpenSslOwners.h"

namespace kora::veltra::tls {

struct CertificateSubject {
    const char* commonName;
    const char* organisation; // nullptr: none
};

// A certificate for the key, valid from an hour ago for `validDays` days. issuerName
// nullptr makes the subject its own issuer. Nothing on failure (logged).
X509Ptr startCertificate(const CertificateSubject& subject, const X509_NAME* issuerName, long validDays,
                         EVP_PKEY* subjectKey);

// Adds one extension written as in openssl.cnf ("critical,CA:TRUE"); the issuer
// certificate serves the authority key identifier.
[[nodiscard]] bool addExtension(X509* certificate, X509* issuer, int nid, const char* value);

// Signs with the issuer's key and SHA-384.
[[nodiscard]] bool signCertificate(X509* certificate, EVP_PKEY* issuerKey);

} // namespace kora::veltra::tls
