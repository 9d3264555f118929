#pragma once
// Certificate and signed-data queries of the crypto library: signature and digest
// algorithms, extensions, key usage and the GPKI subject directory attributes.
// Every operation checks its handle first (5005 missing, 5006 another type), returns a
// component result code and sets its out parameter only on success.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "LxXCrypt/CryptoHandle.h"

namespace kora::component {

// GPKI subject directory attribute types (2.5.29.9 attributes of the card certificates).
inline constexpr const char* kGpkiAttrCertType = "2.16.886.1.100.2.1";
inline constexpr const char* kGpkiAttrCardHolderRank = "2.16.886.1.100.2.2";
inline constexpr const char* kGpkiAttrTailOfCitizenId = "2.16.886.1.100.2.51";
inline constexpr const char* kGpkiAttrOrganizationId = "2.16.886.1.100.2.101";
inline constexpr const char* kGpkiAttrEntityOid = "2.16.886.1.100.2.102";

// Type code of a certificate whose type identifier is not in the GPKI table.
constexpr int kGpkiCertTypeUnlisted = 70;

// The GPKI type code of a certificate-type identifier in dotted text (101..118), or
// kGpkiCertTypeUnlisted.
int gpkiCertTypeCode(std::string_view typeOid) noexcept;

// Adds the GPKI attribute types and the other identifiers the component names
// (subjectDirectoryAttributes, emailAddress, msSmartcardLogin, msCMCData,
// appleMerchantID) to OpenSSL's object table when OpenSSL lacks them. Runs once per
// process; every query calls it.
void registerComponentObjects() noexcept;

// Extension selectors of LxXCrypt_CertGetExtension.
enum class ExtensionSelector : int {
    crlDistributionPoints = 1,  // URI (or other value) of the first full name
    certificatePolicies = 2,    // "policy\nqualifier\nvalue\n"
    authorityInfoAccess = 3,    // location of the first access description
    authorityKeyIdentifier = 4, // uppercase hex
    subjectKeyIdentifier = 5,   // uppercase hex
    basicConstraints = 6,       // "1\n" or "0\n", path length, "\n"
    keyUsage = 7,               // decimal key-usage bits
    subjectAltName = 8,         // every entry as name=value, ","-joined
    subjectAltNameLater = 9,    // values of the second and later entries
    appleMerchantId = 10,       // raw value bytes of 1.2.840.113635.100.6.32
};

} // namespace kora::component

// Short name of the certificate's outer signature algorithm ("RSA-SHA256").
// 5001 when the algorithm has no name.
[[nodiscard]] int LxXCrypt_CertGetSignatureAlgorithm(const kora::component::CryptoHandle* hCert,
                                                     std::string& name);

// Short name of the digest algorithm of signer number index (from 0) of a SignedData
// ("SHA256"). 5053 for another PKCS#7 type, 5101 for an index at or beyond the number of
// signers, 5001 when the algorithm has no name.
[[nodiscard]] int LxXCrypt_SignatureGetAlgorithm(const kora::component::CryptoHandle* hSignature, int index,
                                                 std::string& name);

// First value of the subjectDirectoryAttributes attribute named by oid (dotted text or an
// OpenSSL object name): an OBJECT IDENTIFIER as dotted text, a UTF8String or
// PrintableString as its bytes, any other value as the whole extension value (DER).
// 5050 when no extension holds the attribute; 5005 for an unknown name.
[[nodiscard]] int LxXCrypt_CertGetSubjectDirectoryAttrs(const kora::component::CryptoHandle* hCert,
                                                        std::string_view oid, std::string& value);

// One extension formatted as the selector says (see ExtensionSelector). 5005 for another
// selector, 5050 when the extension is absent, 5045 when it does not decode (also for
// selector 9 on fewer than two names).
[[nodiscard]] int LxXCrypt_CertGetExtension(const kora::component::CryptoHandle* hCert, int selector,
                                            std::string& text);

// Raw value bytes (the content of the extnValue OCTET STRING) of the first extension
// with the identifier (dotted text or OpenSSL name). 5050 when absent, 5005 for an
// unknown name.
[[nodiscard]] int LxXCrypt_CertGetUnknownExtension(const kora::component::CryptoHandle* hCert,
                                                   std::string_view oid, std::string& value);

// KeyUsage bits: the first byte of the BIT STRING in the low byte (0x80
// digitalSignature ... 0x01 encipherOnly), the second byte above it (0x8000
// decipherOnly). 5050 without the extension, 5045 when it does not decode.
[[nodiscard]] int LxXCrypt_CertGetKeyUsage(const kora::component::CryptoHandle* hCert,
                                           std::uint32_t& keyUsage);
