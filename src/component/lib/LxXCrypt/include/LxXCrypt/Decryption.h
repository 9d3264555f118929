#pragma once
// Decryption of CMS EnvelopedData with a private key whose operations may run on a card.
#include <cstddef>
#include <cstdint>

#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/SecretBuffer.h"

namespace kora::component {

// Flag of LxXCrypt_Decrypt: the message was made detached, the encrypted content comes
// separately (the encryptedContent bytes, as LxXCrypt_Encrypt with kEncryptDetached left
// them out).
constexpr int kDecryptDetached = 0x4000;

} // namespace kora::component

// Decrypts a DER CMS ContentInfo (EnvelopedData) with the private key (type 6, used only
// through EVP operations). certificate (type 1) is optional: with it the key must belong
// to the certificate and only its recipient info is tried; without it every key-transport
// recipient is tried. With kDecryptDetached, encryptedContent/contentLength carry the
// encrypted content; otherwise they are ignored. clear receives the clear bytes (a buffer
// that wipes itself); it is left unchanged on failure.
// Without a certificate a wrong key is not always detected: OpenSSL then decrypts the
// content with a random key (its defence against padding oracles), which usually fails
// as 5064 but may yield garbage.
// Codes: 5005 missing or empty argument (or no content with kDecryptDetached), 5006 a
// handle of another type, 5042 a message that is not a CMS ContentInfo (logged as
// "... d2i_CMS_ContentInfo <reason> '<text>'") or not EnvelopedData, 5040 a certificate
// that does not belong to the key; CMS_decrypt failures by reason code (logged as
// "... CMS_decrypt <reason> '<text>'"): 113 -> 5042, 127 -> 5040, anything else 5064
// (a message without a recipient for the certificate, a wrong key); 5002 out of memory.
int LxXCrypt_Decrypt(const kora::component::CryptoHandle* certificate,
                     const kora::component::CryptoHandle* privateKey, const std::uint8_t* der,
                     std::size_t length, int flags, const std::uint8_t* encryptedContent,
                     std::size_t contentLength, kora::SecretBytes& clear);
