#pragma once
// The certificate and key the listeners present, chosen per TLS handshake: when the
// credential set in the working folder is replaced (`KoraVeltra --install-cert` made a
// new one), the next handshake reads it anew, so the running service serves the new set
// without a restart and its open connections and sessions go on.
#include <filesystem>

#include <gnutls/abstract.h>

#include "Veltra/LocalCertificate.h"

namespace kora::veltra {

// Takes the credentials the service starts with (read by the credentials child) and the
// set they come from; false when the TLS library does not take them.
bool startServedCredentials(const std::filesystem::path& workingFolder, ServerKeyKind kind,
                            const ServerCredentials& initial);

// The GnuTLS certificate retrieve function (gnutls_certificate_retrieve_function2) the
// listeners are given as MHD_OPTION_HTTPS_CERT_CALLBACK.
gnutls_certificate_retrieve_function2* certificateRetrieveFunction();

} // namespace kora::veltra
