#pragma once
// Public-key encryption of the crypto library: CMS EnvelopedData to recipient
// certificates, and single RSA blocks.
#include <cstddef>
#include <cstdint>

#include "LxXCrypt/CryptoHandle.h"

namespace kora::component {

// Content cipher of LxXCrypt_Encrypt (the low byte of the selector).
constexpr int kCipherAes128 = 0; // 5 too
constexpr int kCipherDes = 1;
constexpr int kCipherDesEde3 = 2;
constexpr int kCipherRc4 = 4;
constexpr int kCipherAes128Alt = 5;
constexpr int kCipherAes192 = 6;
constexpr int kCipherAes256 = 7;

// Flag of LxXCrypt_Encrypt: the encrypted content is left out of the message.
constexpr int kEncryptDetached = 0x4000;

// Padding selector of LxXCrypt_PublicEncrypt: 0 PKCS#1 v1.5; bit 0x10 raw RSA; high
// nibble 4 RSA-OAEP with MGF1 and SHA-1, or SHA-256 / SHA-384 / SHA-512 for low nibble
// 4 / 5 / 6.
constexpr int kPaddingPkcs1 = 0;
constexpr int kPaddingRaw = 0x10;
constexpr int kPaddingOaep = 0x40;

} // namespace kora::component

// EnvelopedData (DER ContentInfo) of the data for every recipient certificate: RSA
// recipients get the content key under PKCS#1 v1.5, EC recipients by ECDH key agreement
// (SHA-1 key derivation, the default key wrap of the content cipher), each identified by
// issuer and serial number. cipherSelector & 0xFF picks the content cipher (3 and 8 and
// above: 5005); flags may hold kEncryptDetached. Codes: 5005 / 5006 bad arguments or
// handles, 5004 a cipher this OpenSSL cannot provide (DES and RC4 without the legacy
// provider), 5063 a recipient that cannot take a key or another build failure, 5002 and
// 5003 as usual.
int LxXCrypt_Encrypt(const kora::component::CryptoHandle* const* recipients, std::size_t count,
                     const std::uint8_t* data, std::size_t length, int cipherSelector, int flags,
                     kora::component::OutputBuffer* out);

// One RSA block of the modulus size with the public key (type 7). Codes: 5005 / 5006,
// 5043 a key that is not RSA, 5005 an unknown padding selector, 5063 when the data does
// not fit the padding or OpenSSL refuses (logged as "%s %d %s RSA_public_encrypt %s").
int LxXCrypt_PublicEncrypt(const kora::component::CryptoHandle* publicKey, const std::uint8_t* data,
                           std::size_t length, int padding, kora::component::OutputBuffer* out);

// A new public-key handle (type 7) for the certificate's key.
int LxXCrypt_CertGetPublicKey(const kora::component::CryptoHandle* certificate,
                              kora::component::CryptoHandle** publicKey);
