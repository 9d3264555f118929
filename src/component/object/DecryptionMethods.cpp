// Decryption with the card: CMS EnvelopedData (to text or to a file) and single RSA blocks.
#include <cstddef>
#include <span>
#include <string>

#include "KoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/HeapText.h"
#include "component/CardMutex.h"
#include "component/ComponentLog.h"
#include "platform/FileReplace.h"

namespace kora::component {
namespace {

// The base64 cipher text as bytes; nothing when empty or malformed (its code in `code`).
std::optional<Bytes> cipherBytes(const std::optional<std::string>& text, int& code) {
    // A missing or empty text is kBadArgument. Otherwise base64DecodeArmoured's code is passed
    // back, and the bytes are returned only when it is kOk.
    if (!text || text->empty()) {
        code = kBadArgument;
        return std::nullopt;
    }
    Bytes der;
    code = base64DecodeArmoured(*text, "PKCS7;CMS", der);
    if (code != kOk) return std::nullopt;
    return der;
}

} // namespace

// GPKI_Decrypt is GPKI_DecryptEx with no PIN argument. Both ignore iKeyUsage.
HRESULT CKoraLxGPKICrypt::GPKI_Decrypt(BSTR strCipher, LONG iFlags, LONG iKeyUsage, BSTR* clear) {
    return GPKI_DecryptEx(nullptr, strCipher, iFlags, iKeyUsage, clear);
}

HRESULT CKoraLxGPKICrypt::GPKI_DecryptEx(BSTR sOptPIN, BSTR strCipher, LONG iFlags, LONG, BSTR* clear) {
    // The card mutex is held for the whole call, from decoding the cipher to building the result.
    CardMutex mutex(kCardMutexName);
    int code = kOk;
    const auto der = cipherBytes(textArgument(strCipher), code);
    if (!der) {
        lastError_ = code;
        return com::S_OK;
    }
    auto pin = textArgument(sOptPIN);
    SecretBytes plain;
    // A missing PIN goes to the card as an empty string. The converted PIN is wiped right after
    // the card call, whatever its outcome.
    lastError_ = LxGPKI_Decrypt(der->data(), der->size(), pin ? pin->c_str() : "", iFlags, plain);
    if (pin) secureWipe(pin->data(), pin->size());
    if (lastError_ == kOk && clear) {
        // The text ends at the first zero byte.
        const auto* begin = reinterpret_cast<const char*>(plain.data());
        // For example, plain bytes "abc\0xyz" give "abc"; without a zero byte the whole buffer is
        // used.
        std::size_t length = 0;
        while (length < plain.size() && begin[length] != '\0') ++length;
        *clear = textResult(std::string_view(begin, length));
    }
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_Decrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG iFlags, LONG, LONG* iRTN) {
    CardMutex mutex(kCardMutexName);
    int code = kOk;
    const auto der = cipherBytes(textArgument(strCipher), code);
    const auto path = textArgument(strOutFilePath);
    // A cipher error keeps its own code. A missing or empty path is only reported once the cipher
    // has decoded.
    if (der && (!path || path->empty())) code = kBadArgument;
    // A link, folder, FIFO or device at the path is refused before the card is asked.
    if (der && code == kOk && !platform::isReplaceableTarget(*path)) {
        LX_LOG_ERROR("output '%s' is not a regular file", path->c_str());
        code = kOutputFileNotWritable;
    }
    // Each step runs only while code is still kOk, so the first failure is the one reported in
    // both lastError and *iRTN.
    if (der && code == kOk) {
        SecretBytes plain;
        // This method has no PIN argument and always passes an empty PIN to the card.
        code = LxGPKI_Decrypt(der->data(), der->size(), "", iFlags, plain);
        if (code == kOk &&
            platform::replaceFileWith(*path, std::as_bytes(std::span(plain.data(), plain.size()))) !=
                platform::ReplaceOutcome::replaced) {
            LX_LOG_ERROR("output '%s' cannot be written", path->c_str());
            code = kOutputFileNotWritable;
        }
        // The plain text is wiped after the write attempt, whether or not the file was replaced.
        secureWipe(plain.data(), plain.size());
    }
    lastError_ = code;
    if (iRTN) *iRTN = code;
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_RSADecrypt(BSTR strCipher, BSTR strPinCode, LONG iFlags, BSTR* clear) {
    CardMutex mutex(kCardMutexName);
    // The cipher text is base64 of the base64 text of the RSA block.
    const auto outer = textArgument(strCipher);
    Bytes inner;
    Bytes block;
    // Two decodes: the outer base64 gives the text of a second base64, which gives the RSA block.
    // A failure in either skips the card and the PIN.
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
    // Nothing is written to *clear on failure or when the caller gave no place for it.
    if (code != kOk || clear == nullptr) return com::S_OK;
    const std::span<const std::uint8_t> bytes(plain.data(), plain.size());
    // Hex is tested before base64, so with both flags set the result is hex. All three forms are
    // returned as Big5 regardless of the object's code page.
    if ((iFlags & methods::kDataIsHex) != 0) *clear = textResult(hexUpper(bytes), kCodePageBig5);
    else if ((iFlags & methods::kDataIsBase64) != 0) *clear = textResult(base64EncodeLines(bytes), kCodePageBig5);
    else *clear = textResult(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()), kCodePageBig5);
    return com::S_OK;
}

} // namespace kora::component
