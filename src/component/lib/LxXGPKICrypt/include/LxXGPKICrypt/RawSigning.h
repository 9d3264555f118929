#pragma once
// A raw signature with the chosen certificate's key of an open card session, for callers
// that build their own signed form (XML signatures).
#include <cstddef>
#include <cstdint>

#include "LxXCrypt/TextEncoding.h"
#include "LxXGPKICrypt/GPKISession.h"

// Signs `data`, hashed with the digest selector, with the key of the session's chosen
// certificate: PKCS#1 v1.5 over a DigestInfo for RSA, a DER ECDSA-Sig-Value for EC. The
// session must hold the token's login itself, or with flag 0x1000 `loginHolder` must
// (else 9063); 9111 without a driver, 5010 without a chosen certificate.
[[nodiscard]] int LxGPKI_RawSignOnSession(kora::gpki::GPKISession* session, int flags,
                                          const kora::gpki::GPKISession* loginHolder, const std::uint8_t* data,
                                          std::size_t length, int hashSelector, kora::component::Bytes& signature);
