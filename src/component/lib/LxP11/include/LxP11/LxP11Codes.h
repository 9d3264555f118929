#pragma once
// Result codes of the token layer (9xxx).

namespace kora::p11 {

constexpr int kArgumentsBad = 9006;          // CKR_ARGUMENTS_BAD: not a PKCS#11 driver
constexpr int kTokenNotPresent = 9056;       // CKR_TOKEN_NOT_PRESENT
constexpr int kDriverNotLoadable = 9110;     // the driver file cannot be loaded
constexpr int kNoDriverLoaded = 9111;
constexpr int kSlotOutOfRange = 9112;

} // namespace kora::p11
