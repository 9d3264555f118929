#pragma once
// The credentials code holds OpenSSL handles with the shared owners.
#include "VeltraUtil/OpenSslOwners.h"

namespace kora::veltra::tls {

// A certificate and the private key that goes with it.
struct CertifiedKey {
    X509Ptr certificate;
    EvpPkeyPtr key;
};

} // namespace kora::veltra::tls
