#pragma once
// The nickname an authority of ours gets in an NSS database: the common name and the
// start of its SHA-256 fingerprint, so that one authority can be taken out without
// touching another of the same name.
#include <string>
#include <string_view>

namespace kora::veltra::tls {

// The certificate's SHA-256 fingerprint in upper-case hex; empty when the text does not parse.
std::string sha256Fingerprint(std::string_view certificatePem);

// "KoraVeltra Local CA 6B131135112A9DD2" for the authority of the text; empty when it does not parse.
std::string authorityNickname(std::string_view authorityPem);

} // namespace kora::veltra::tls
