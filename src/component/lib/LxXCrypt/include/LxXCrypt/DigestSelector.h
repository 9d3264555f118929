#pragma once
// The digest a signing method asks for with the low four bits of its hash flag:
// 1 MD5, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512, 0 and 2 SHA-1; 7 to 15 name none.
#include <openssl/evp.h>

namespace kora::component {

constexpr int kDigestSelectorMask = 0xF;
constexpr int kHighestDigestSelector = 6;

// nullptr for a selector above 6.
const EVP_MD* digestForSelector(int hashFlag) noexcept;

} // namespace kora::component
