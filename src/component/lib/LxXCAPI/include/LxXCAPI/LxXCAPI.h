#pragma once
// Certificate readers of the component in the platform's own text forms: serial number,
// issuer and subject as X.500 text, one subject attribute, validity dates, version and
// the RSA public key. Every reader takes a certificate handle (type 1; 5005 missing,
// 5006 another type), returns a component result code and sets its out parameter only
// on success. Texts are UTF-8 bytes; the caller converts them to its code page.
#include <string>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include "LxXCrypt/CryptoHandle.h"

namespace kora::component::capi {

// Subject attribute selectors of LxXCAPI_CertGetSubjectCNU; the lowest set bit of this
// list wins.
constexpr int kSubjectCommonName = 0x010000;
constexpr int kSubjectEmail = 0x020000;
constexpr int kSubjectOrganization = 0x040000;
constexpr int kSubjectOrganizationalUnit = 0x080000;
constexpr int kSubjectCountry = 0x100000;
constexpr int kSubjectSerialNumber = 0x200000;

// Longest serial number the readers print, in bytes (two digits each, 98 characters).
constexpr int kMaxSerialNumberBytes = 49;

// X.500 text of a name: one relative name per line in the order of the encoding, lines
// separated by CR LF, no quoting. Keywords C, O, OU, CN, E (emailAddress) and
// SERIALNUMBER; any other attribute is written "OID.<dotted>". The values of a
// multi-valued relative name are joined by " + ". BMPString, UniversalString and
// UTF8String values become UTF-8; other string types are taken as they are; a value that
// is not a string (a SEQUENCE) is written '#' and the hexadecimal of its bytes.
std::string nameToText(const X509_NAME* name);

// "%04d%02d%02d%02d%02d%02d" and an offset. flags 0: UTC and "+0000". Otherwise the
// local time of the process's time zone (TZ), followed by the zone's standard offset:
// '-' west of UTC, '+' otherwise, hours and minutes; daylight saving moves the time but
// is not added to the offset. 5045 for a time that does not decode.
[[nodiscard]] int formatCertTime(const ASN1_TIME* time, int flags, std::string& text);

} // namespace kora::component::capi

// Serial number as uppercase hexadecimal, two digits per byte of the DER INTEGER's
// content (a leading zero byte of a positive number with the top bit set is kept).
// Serial numbers longer than 49 bytes are refused with 5003.
[[nodiscard]] int LxXCAPI_CertGetSerialNumber(const kora::component::CryptoHandle* hCert,
                                              std::string& serialNumber);

// Issuer and subject names as kora::component::capi::nameToText writes them.
[[nodiscard]] int LxXCAPI_CertGetIssuerName(const kora::component::CryptoHandle* hCert, std::string& issuer);
[[nodiscard]] int LxXCAPI_CertGetSubjectName(const kora::component::CryptoHandle* hCert,
                                             std::string& subject);

// The value of the first subject attribute chosen by flags (selectors above, the
// lowest listed bit that is set wins), converted like nameToText's values. 5005 when no
// selector bit is set, 5001 when the subject lacks the attribute.
[[nodiscard]] int LxXCAPI_CertGetSubjectCNU(const kora::component::CryptoHandle* hCert, int flags,
                                            std::string& value);

// Validity start and end as kora::component::capi::formatCertTime writes them.
[[nodiscard]] int LxXCAPI_CertGetNotBefore(const kora::component::CryptoHandle* hCert, int flags,
                                           std::string& text);
[[nodiscard]] int LxXCAPI_CertGetNotAfter(const kora::component::CryptoHandle* hCert, int flags,
                                          std::string& text);

// "V1", "V2" or "V3"; an empty text for any other version number.
[[nodiscard]] int LxXCAPI_CertGetVersion(const kora::component::CryptoHandle* hCert, std::string& version);

// Base64 (64-character lines, each ending in a line feed, no armour) of a DER
// SubjectPublicKeyInfo: for an RSA or RSA-PSS key the modulus and exponent re-encoded with the
// algorithm rsaEncryption and a NULL parameter; any other key (EC, DSA, ...) is
// answered with the certificate's own SubjectPublicKeyInfo.
[[nodiscard]] int LxXCAPI_GetCertPublicKey(const kora::component::CryptoHandle* hCert,
                                           std::string& publicKey);
