// Decryption with the card: CMS EnvelopedData (to text or to a file) and single RSA blocks.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "KoraLxGPKICrypt.h"
#include "LxXCrypt/ComponentCodes.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/HeapText.h"

namespace kora::component {
namespace {

// The base64 cipher text as bytes; nothing when empty or malformed (its code in `code`).
std::optional<Bytes> cipherBytes(const std::optional<std::string>& text, int& code) {
    if (!text || text->empty()) {
        code = kBadArgument;
        return std::nullopt;
    }
    Bytes der;
    code = base64DecodeArmoured(*text, "PKCS7;CMS", der);
    if (code != kOk) return std::nullopt;
    return der;
}

// Writes every byte (the file is created or truncated, readable by its owner only).
bool writeWholeFile(const std::string& path, const SecretBytes& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == bytes.size();
    return ::close(fd) == 0 && complete;
}

} // namespace

HRESULT CKoraLxGPKICrypt::GPKI_Decrypt(BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) {
    return GPKI_DecryptEx(nullptr, strCipher, iFlags, iKeyUsage, clear);
}

HRESULT CKoraLxGPKICrypt::GPKI_DecryptEx(BSTR sOptPIN, BSTR strCipher, LONG iFlags, LONG, BSTR* clear) {
    int code = kOk;
    const auto der = cipherBytes(textArgument(strCipher), code);
    if (!der) {
        lastError_ = code;
        return com::S_OK;
    }
    auto pin = textArgument(sOptPIN);
    SecretBytes plain;
    lastError_ = LxGPKI_Decrypt(der->data(), der->size(), pin ? pin->c_str() : "", iFlags, plain);
    if (pin) secureWipe(pin->data(), pin->size());
    if (lastError_ == kOk && clear) {
        // The text ends at the first zero byte.
        const auto* begin = reinterpret_cast<const char*>(plain.data());
        std::size_t length = 0;
        while (length < plain.size() && begin[length] != '\0') ++length;
        *clear = textResult(std::string_view(begin, length));
    }
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_Decrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG iFlags, LONG, LONG* iRTN) {
    int code = kOk;
    const auto der = cipherBytes(textArgument(strCipher), code);
    const auto path = textArgument(strOutFilePath);
    if (der && (!path || path->empty())) code = kBadArgument;
    if (der && code == kOk) {
        SecretBytes plain;
        code = LxGPKI_Decrypt(der->data(), der->size(), "", iFlags, plain);
        if (code == kOk && !writeWholeFile(*path, plain)) code = kOutputFileNotWritable;
    }
    lastError_ = code;
    if (iRTN) *iRTN = code;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_RSADecrypt(BSTR strCipher, BSTR strPinCode, LONG iFlags, BSTR* clear) {
    // The cipher text is base64 of the base64 text of the RSA block.
    const auto outer = textArgument(strCipher);
    Bytes inner;
    Bytes block;
    int code = outer && !outer->empty() ? base64DecodeArmoured(*outer, "", inner) : kBadArgument;
    if (code == kOk)
        code = base64DecodeArmoured(std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()), "",
                                    block);
    SecretBytes plain;
    if (code == kOk) {
        auto pin = textArgument(strPinCode);
        code = LxGPKI_RSADecrypt(block.data(), block.size(), pin ? pin->c_str() : "", iFlags, plain);
        if (pin) secureWipe(pin->data(), pin->size());
    }
    lastError_ = code;
    if (code != kOk || clear == nullptr) return com::S_OK;
    const std::span<const std::uint8_t> bytes(plain.data(), plain.size());
    if ((iFlags & methods::kDataIsHex) != 0) *clear = textResult(hexUpper(bytes), kCodePageBig5);
    else if ((iFlags & methods::kDataIsBase64) != 0) *clear = textResult(base64EncodeLines(bytes), kCodePageBig5);
    else *clear = textResult(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), kCodePageBig5);
    return com::S_OK;
}

} // namespace kora::component
