#pragma once
// PEM text of certificates and private keys. Private keys pass only through wiping
// buffers (a secure-heap memory BIO, then SecretBytes).
#include <string>
#include <string_view>

#include "OpenSslOwners.h"
#include "VeltraUtil/SecretBuffer.h"

namespace kora::veltra::tls {

// Empty on failure (logged).
std::string certificatePem(X509* certificate);

// Unencrypted PKCS#8 ("BEGIN PRIVATE KEY"), without a terminating NUL. Empty on failure.
SecretBytes privateKeyPem(EVP_PKEY* key);

// The first certificate of the text; nothing when there is none.
X509Ptr parseCertificate(std::string_view pem);

// The private key of the text; nothing when it does not parse.
EvpPkeyPtr parsePrivateKey(const SecretBytes& pem);

} // namespace kora::veltra::tls
