/*
 * Maps the masked low bits of a hash flag to an OpenSSL digest; 0 and 2 both give SHA-1, unknown
 * values nullptr.
 */
#include "LxXCrypt/DigestSelector.h"

namespace kora::component {

const EVP_MD* digestForSelector(int hashFlag) noexcept {
    switch (hashFlag & kDigestSelectorMask) {
    case 1: return EVP_md5();
    case 3: return EVP_sha224();
    case 4: return EVP_sha256();
    case 5: return EVP_sha384();
    case 6: return EVP_sha512();
    case 0:
    case 2: return EVP_sha1();
    default: return nullptr;
    }
}

} // namespace kora::component
