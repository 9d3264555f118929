// Base64 and encryption methods: no card involved.
#include "KoraLxGPKICrypt.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/EncodingMethods.h"
#include "LxXCrypt/EncryptionMethods.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/HeapText.h"
#include "com/Bstr.h"

namespace kora::component {
namespace {

// Copies by length rather than up to a terminator, so zero characters inside the text are kept.
BSTR newString(std::u16string_view text) {
    return com::SysAllocStringLen(text.data(), static_cast<com::UINT>(text.size()));
}

} // namespace

// Only the code-page name is converted through the object's code page. srcData goes to the encoder
// as its UTF-16 view.
HRESULT CKoraLxGPKICrypt::GPKI_Base64Encode(BSTR srcData, BSTR codePage, BSTR* base64String) {
    const auto codePageName = textArgument(codePage);
    if (!codePageName || codePageName->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    std::u16string answer;
    lastError_ = methods::GPKI_Base64Encode(com::bstrView(srcData), *codePageName, answer);
    if (lastError_ == kOk && base64String) *base64String = newString(answer);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_Base64Decode(BSTR base64String, BSTR outCodePage, BSTR* rtn) {
    const auto codePageName = textArgument(outCodePage);
    if (!codePageName || codePageName->empty()) {
        lastError_ = kBadArgument;
        return com::S_OK;
    }
    std::u16string answer;
    lastError_ = methods::GPKI_Base64Decode(com::bstrView(base64String), *codePageName, answer);
    if (lastError_ == kOk && rtn) *rtn = newString(answer);
    // The decoded text is wiped after being copied into the BSTR, whether or not decoding
    // succeeded.
    secureWipe(answer.data(), answer.size() * sizeof(char16_t));
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_EncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strP7Cipher) {
    const auto certificate = textArgument(strCert);
    auto data = textArgument(strData);
    std::string answer;
    // A missing or unconvertible certificate or data argument gives kBadArgument. Empty data is
    // not refused here.
    lastError_ = certificate && data ? methods::GPKI_EncryptByCert(*certificate, *data, iFlags, answer) : kBadArgument;
    // The converted data is wiped whatever the outcome.
    if (data) secureWipe(data->data(), data->size());
    if (lastError_ == kOk && strP7Cipher) *strP7Cipher = textResult(answer);
    return com::S_OK;
}

HRESULT CKoraLxGPKICrypt::GPKI_RSAEncryptByCert(BSTR strCert, BSTR strData, LONG iFlags, BSTR* strCipher) {
    const auto certificate = textArgument(strCert);
    auto data = textArgument(strData);
    std::string answer;
    lastError_ =
        certificate && data ? methods::GPKI_RSAEncryptByCert(*certificate, *data, iFlags, answer) : kBadArgument;
    if (data) secureWipe(data->data(), data->size());
    // Unlike GPKI_EncryptByCert, the RSA cipher text goes back as Big5, not in the object's code
    // page.
    if (lastError_ == kOk && strCipher) *strCipher = textResult(answer, kCodePageBig5);
    return com::S_OK;
}

} // namespace kora::component
