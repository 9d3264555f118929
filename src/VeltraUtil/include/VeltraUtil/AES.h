#pragma once
// The parameter cipher: AES-256-CBC with PKCS#7 padding and the "VeltraAESCBC" framing.
#include <cstddef>
#include <span>

inline constexpr const char* kVeltraAesMarker = "VeltraAESCBC";
constexpr int kAesKeyLength = 32;
constexpr int kAesIvLength = 16;
constexpr int kAesBlockLength = 16;

// Decryption error codes.
constexpr int kAesErrorBadPadding = 64;
constexpr int kAesErrorBadLength = 65;
constexpr int kAesErrorEmptyInput = 336;

// Draws the service's value key and value IV (32 random bytes each) for this start.
[[nodiscard]] bool initVeltraValueKey();

// Encrypts marker + text + NUL under the value key; the ciphertext is malloc'd and its
// length stored in *outLength. nullptr on error, also before initVeltraValueKey succeeded.
unsigned char* encryptVeltraAESCBC(const char* inputText, int* outLength);

// Decrypts under the given 32-byte key and 16-byte IV. The result is a malloc'd text
// (marker removed when present), nullptr on error.
char* decryptVeltraAESCBC(const unsigned char* inputText, int length, const unsigned char* inputKey,
                          const unsigned char* inputIV);

// Decrypts a ciphertext of encryptVeltraAESCBC under the value key and IV, as
// decryptVeltraAESCBC does; nullptr on error, also before initVeltraValueKey succeeded.
char* decryptVeltraValueAESCBC(const unsigned char* inputText, int length);

// Code of the last failed decryption on this thread (64, 65, 336; 61001 for a missing
// argument or a failure inside the cipher), 0 after a success.
int lastVeltraAesError() noexcept;

namespace kora::aes {

enum class CbcDirection { Encrypt, Decrypt };

// AES-256-CBC over whole blocks without padding: the core under both framings.
// in.size() must be a non-zero multiple of 16 and out at least as long. False (and the
// failure logged) when the cipher fails or the sizes are wrong.
[[nodiscard]] bool cbcTransform(CbcDirection direction, std::span<const unsigned char, kAesKeyLength> key,
                                std::span<const unsigned char, kAesIvLength> iv,
                                std::span<const unsigned char> in, std::span<unsigned char> out) noexcept;

} // namespace kora::aes
