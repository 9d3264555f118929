#pragma once
// New private keys for the authority and the server certificates.
#include "OpenSslOwners.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra::tls {

// An ECDSA P-384 key (the authority's, and the ECDSA server certificate's).
EvpPkeyPtr makeEcP384Key();

// A new key of the server certificate's kind; RSA 4096 takes seconds.
EvpPkeyPtr makeServerKey(ServerKeyKind kind);

} // namespace kora::veltra::tls
