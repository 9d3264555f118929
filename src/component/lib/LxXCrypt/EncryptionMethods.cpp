// GPKI_EncryptByCert and GPKI_RSAEncryptByCert: certificate text to handles, data forms,
// and the library's encryption.
#include <vector>

#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "LxXCrypt/Encryption.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"

namespace kora::component::methods {
namespace {

// These markers delimit the PEM blocks that decodeRecipients searches for; each block is passed on
// with both markers included.
constexpr std::string_view kBeginCertificate = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEndCertificate = "-----END CERTIFICATE-----";

int fail(int code) {
    KV_LOG_ERROR_CODE(code);
    return code;
}

// Decodes one certificate from the text and appends its owning handle. Any decode error except
// kOutOfMemory is reported as kCertificateDecodeFailed, so callers see one certificate error
// whatever the decoder's reason.
int decodeCertificate(std::string_view text, std::vector<CryptoHandlePtr>& certificates) {
    CryptoHandle* handle = nullptr;
    const int code = LxXCrypt_DecodeObject(HandleType::certificate, asBytes(text).data(), text.size(),
                                           kDecodeFromBase64, &handle);
    if (code != kOk) return code == kOutOfMemory ? code : kCertificateDecodeFailed;
    certificates.emplace_back(handle);
    return kOk;
}

// Returns true for empty text as well.
bool onlyWhiteSpace(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Every PEM "CERTIFICATE" block of the text, or the whole text as one base64 certificate
// when it has none.
int decodeRecipients(std::string_view text, std::vector<CryptoHandlePtr>& certificates) {
    // A capacity hint only; more than ten blocks still decode.
    certificates.reserve(10);
    std::size_t at = 0;
    // Each pass finds the next BEGIN at or after at, then the END after that BEGIN, and moves at
    // past the END. Text before a BEGIN is skipped, so only the tail after the last block is
    // checked below.
    for (std::size_t begin; (begin = text.find(kBeginCertificate, at)) != std::string_view::npos;) {
        const std::size_t end = text.find(kEndCertificate, begin + kBeginCertificate.size());
        // A BEGIN without a matching END fails the whole text, even if earlier blocks decoded.
        if (end == std::string_view::npos) return kCertificateDecodeFailed;
        at = end + kEndCertificate.size();
        if (const int code = decodeCertificate(text.substr(begin, at - begin), certificates); code != kOk)
            return code;
    }
    // If no BEGIN marker was found, the whole text is tried as a single certificate.
    if (certificates.empty()) return decodeCertificate(text, certificates);
    return onlyWhiteSpace(text.substr(at)) ? kOk : kCertificateDecodeFailed;
}

// Wipes the referenced bytes when it leaves scope, on each return and on a throw. Because it is
// declared after the vector, it is destroyed first, so the wipe sees live memory.
struct WipeBytes {
    Bytes& bytes;
    ~WipeBytes() { secureWipe(bytes.data(), bytes.size()); }
};

} // namespace

// The owning handles stay in certificates until return, so the raw pointers in recipients remain
// valid through the call. The low byte of iFlags is the cipher selector, and kEncryptDetached is
// passed through as the flag. The DER result is base64-encoded in lines.
int GPKI_EncryptByCert(std::string_view strCert, std::string_view strData, int iFlags,
                       std::string& strP7Cipher) {
    try {
        if (strCert.empty() || strData.empty()) return fail(kBadArgument);
        std::vector<CryptoHandlePtr> certificates;
        if (const int code = decodeRecipients(strCert, certificates); code != kOk) return fail(code);
        std::vector<const CryptoHandle*> recipients;
        for (const auto& certificate : certificates)
            recipients.push_back(certificate.get());

        OutputBuffer der;
        const int code = LxXCrypt_Encrypt(recipients.data(), recipients.size(), asBytes(strData).data(),
                                          strData.size(), iFlags & 0xFF, iFlags & kEncryptDetached, &der);
        // Ownership is taken before the code is checked, so the buffer is freed on failure too,
        // and if base64EncodeLines throws.
        const MallocBytes owned(der.data);
        if (code != kOk) return fail(code);
        strP7Cipher = base64EncodeLines({owned.get(), der.length});
        return kOk;
    } catch (...) {
        return fail(kOutOfMemory);
    }
}

// The data form is chosen by the flags. If both kDataIsHex and kDataIsBase64 are set, hex wins.
// Otherwise the bytes are used as they are. They are then encrypted with the certificate's public
// key using PKCS#1 padding, and the block is base64-encoded.
int GPKI_RSAEncryptByCert(std::string_view strCert, std::string_view strData, int iFlags,
                          std::string& strCipher) {
    try {
        if (strCert.empty() || strData.empty()) return fail(kBadArgument);
        Bytes data;
        const WipeBytes wipe{data};
        if (iFlags & kDataIsHex) {
            if (const int code = hexDecode(strData, data); code != kOk) return fail(code);
        } else if (iFlags & kDataIsBase64) {
            if (const int code = base64DecodeArmoured(strData, "", data); code != kOk) return fail(code);
        } else {
            const auto bytes = asBytes(strData);
            data.assign(bytes.begin(), bytes.end());
        }

        std::vector<CryptoHandlePtr> certificate;
        // On success decodeCertificate appends exactly one handle to the empty vector, so front()
        // is that certificate.
        if (const int code = decodeCertificate(strCert, certificate); code != kOk) return fail(code);
        CryptoHandle* key = nullptr;
        if (const int code = LxXCrypt_CertGetPublicKey(certificate.front().get(), &key); code != kOk)
            return fail(code);
        const CryptoHandlePtr publicKey(key);

        OutputBuffer block;
        const int code =
            LxXCrypt_PublicEncrypt(publicKey.get(), data.data(), data.size(), kPaddingPkcs1, &block);
        const MallocBytes owned(block.data);
        if (code != kOk) return fail(code);
        strCipher = base64EncodeLines({owned.get(), block.length});
        return kOk;
    } catch (...) {
        return fail(kOutOfMemory);
    }
}

} // namespace kora::component::methods
