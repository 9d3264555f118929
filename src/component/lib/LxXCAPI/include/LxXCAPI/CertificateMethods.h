#pragma once
// Bodies of the component's certificate methods. The COM object converts each text
// argument to bytes with its code page (codePage) before the call and the result text
// back with the same code page after it; it stores the returned code in lastError.
//
// Certificates (strCert, cert) and signatures (strSignature) are base64 text with or
// without PEM armour ("CERTIFICATE", "X509 CERTIFICATE"; "PKCS7" for signatures). An
// empty text argument gives 5005; a certificate text that does not decode (base64, armour
// or DER) gives 5040, a signature text 5042. Every method returns the code and sets its
// out parameter only on success. iFlags is ignored except where said.
#include <string>
#include <string_view>

namespace kora::component::methods {

// Uppercase hexadecimal, two digits per byte; 5003 beyond 49 bytes.
int CAPICertGetSerialNumber(std::string_view strCert, int iFlags, std::string& serialNumber);
// X.500 text, one relative name per line, CR LF between lines.
int CAPICertGetIssuer(std::string_view strCert, int iFlags, std::string& strIssuer);
// iFlags 0: the subject like the issuer; otherwise one attribute chosen by iFlags
// (0x010000 CN, 0x020000 E, 0x040000 O, 0x080000 OU, 0x100000 C, 0x200000
// SERIALNUMBER, in that order of preference): 5005 for no such bit, 5001 when absent.
int CAPICertGetSubject(std::string_view strCert, int iFlags, std::string& strSubject);
// "YYYYMMDDhhmmss+0000" in UTC for iFlags 0; local time and the zone's standard offset
// otherwise.
int CAPICertGetNotBefore(std::string_view strCert, int iFlags, std::string& strNotBefore);
int CAPICertGetNotAfter(std::string_view strCert, int iFlags, std::string& strNotAfter);
// "V1", "V2", "V3" or an empty text.
int CAPICertGetVersion(std::string_view strCert, int iFlags, std::string& strVersion);
// Base64 of the DER SubjectPublicKeyInfo (rsaEncryption for RSA keys), 64-character lines.
int CAPICertGetPublicKey(std::string_view strCert, int iFlags, std::string& strPublicKey);

// GPKI subject directory attributes; 5050 when the certificate lacks the attribute.
int GPKI_GetTailOfCitizenID(std::string_view strCert, int iFlags, std::string& rtn);
int GPKI_GetOrganizationID(std::string_view strCert, int iFlags, std::string& rtn);
int GPKI_GetCardHolderRank(std::string_view strCert, int iFlags, std::string& rtn);
int GPKI_GetCertTypeOID(std::string_view strCert, int iFlags, std::string& oid);
int GPKI_GetEntityOID(std::string_view cert, int iFlags, std::string& oid);
// GPKI certificate type code (101..118, 70 for an unlisted type).
int GPKI_GetCertType(std::string_view strCert, int iFlags, int& rtn);
// The attribute named by strOID (dotted text or an OpenSSL object name).
int GPKI_CertGetSubjectDirectoryAttrs(std::string_view strCert, std::string_view strOID, int iFlags,
                                      std::string& rtn);

// OpenSSL short name of the certificate's signature algorithm ("RSA-SHA256").
int CryptCertGetSignatureAlgorithm(std::string_view strCert, int iFlags, std::string& strSigAlgo);
// Short name of the digest algorithm of signer index (from 0) of a base64 SignedData
// (armour "PKCS7" allowed): 5053 for another PKCS#7 type,
// 5101 for an index out of range.
int CryptSignatureGetAlgorithm(std::string_view strSignature, int iFlags, int index, std::string& strSigAlgo);
// The extension chosen by iFlags 1..10 (5005 for any other value), formatted as
// LxXCrypt_CertGetExtension does; 5050 absent, 5045 undecodable.
int CryptCertGetExtension(std::string_view strCert, int iFlags, std::string& strExtension);

} // namespace kora::component::methods
