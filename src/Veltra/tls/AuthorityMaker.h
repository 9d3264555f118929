#pragma once
// The local certification authority: self-signed, ECDSA P-384, limited by name
// constraints to localhost, 127.0.0.1 and ::1.
#include "OpenSslOwners.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra::tls {

using veltra::kAuthorityName;

// A new authority certificate and its key (the caller frees the key once it has issued
// the server certificates). Both empty on failure (logged).
CertifiedKey makeAuthority();

} // namespace kora::veltra::tls
