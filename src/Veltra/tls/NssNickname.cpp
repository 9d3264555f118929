// The nicknames of our authorities in NSS databases.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "PemText.h"
#include "Veltra/LocalCertificate.h"

namespace kora::veltra {
namespace {
// Sixteen hex digits are the first eight bytes of the 32-byte SHA-256 digest.
constexpr std::size_t kNicknameHexDigits = 16;
}

// Parses the PEM text and hashes the certificate with SHA-256; a parse or digest failure gives an
// empty string.
std::string sha256Fingerprint(std::string_view certificatePem) {
    const X509Ptr certificate = tls::parseCertificate(certificatePem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || X509_digest(certificate.get(), EVP_sha256(), digest, &length) != 1) return {};
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    // Each byte becomes two upper-case hex digits, high half first: 0x3C gives "3C", so a 32-byte
    // digest gives 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xf];
    }
    return hex;
}

// Joins the plain authority name, a space and the first 16 hex digits of the fingerprint; text
// that does not parse gives an empty nickname, which callers treat as no authority.
std::string authorityNickname(std::string_view authorityPem) {
    const std::string fingerprint = sha256Fingerprint(authorityPem);
    if (fingerprint.empty()) return {};
    return std::string(kAuthorityName) + " " + fingerprint.substr(0, kNicknameHexDigits);
}

} // namespace kora::veltra
