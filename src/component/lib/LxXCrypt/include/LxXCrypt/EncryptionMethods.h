#pragma once
// Bodies of the component's encryption methods. The COM object converts strCert and
// strData to bytes with the component's code page (a null BSTR gives an empty view),
// stores the returned code in lastError and sets its out parameter only when the code is
// 0 (the functions leave theirs untouched otherwise).
#include <string>
#include <string_view>

namespace kora::component::methods {

// Data forms of GPKI_RSAEncryptByCert.
constexpr int kDataIsHex = 0x1000000;
constexpr int kDataIsBase64 = 0x1000;

// strCert: one certificate as base64, or one or more PEM blocks "CERTIFICATE" (one
// recipient each; only white space may follow the last block). strData: encrypted as
// given. iFlags & 0xFF: content cipher (0/5 AES-128-CBC, 1 DES-CBC, 2 DES-EDE3-CBC,
// 4 RC4, 6 AES-192-CBC, 7 AES-256-CBC); 0x4000 detached. strP7Cipher: line-broken base64
// of the DER EnvelopedData ContentInfo (ASCII); the COM object makes it a BSTR with the
// component's code page. Codes: 5005 empty argument or unsupported cipher, 5040
// certificate text not decodable, 5004 cipher unavailable, 5063 a recipient key that
// cannot be used, 5002.
[[nodiscard]] int GPKI_EncryptByCert(std::string_view strCert, std::string_view strData, int iFlags,
                                     std::string& strP7Cipher);

// strCert: one certificate as base64, optionally PEM-armoured. strData per iFlags:
// kDataIsHex hexadecimal text (a trailing odd digit is ignored), else kDataIsBase64 base64
// text, else the bytes as given. strCipher: line-broken base64 of one RSA PKCS#1 v1.5
// block; the COM object makes it a BSTR with code page 950 (whatever the component's code
// page). Codes: 5005 empty argument, 5009 bad hex, 5008 / 5045 bad base64, 5040
// certificate, 5043 not an RSA key, 5063 data too long for the key, 5002.
[[nodiscard]] int GPKI_RSAEncryptByCert(std::string_view strCert, std::string_view strData, int iFlags,
                                        std::string& strCipher);

} // namespace kora::component::methods
