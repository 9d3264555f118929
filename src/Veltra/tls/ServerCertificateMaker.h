#pragma once
// The "localhost" server certificates the local authority issues.
#include "OpenSslOwners.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra::tls {

// A new key of the kind and its certificate signed by the authority (ECDSA-SHA384).
// Both empty on failure (logged).
CertifiedKey issueServerCertificate(const CertifiedKey& authority, ServerKeyKind kind);

} // namespace kora::veltra::tls
