#pragma once
// The server certificate the running service presents, fetched over TLS from its port on
// the loop-back address (the handshake only: nothing is sent).
#include <string>

#include "Veltra/PortList.h"

namespace kora::veltra::doctor {

// PEM text of the certificate of the first port that answers a TLS handshake within a few
// seconds; empty when none does.
std::string presentedCertificatePem(const PortList& ports);

} // namespace kora::veltra::doctor
