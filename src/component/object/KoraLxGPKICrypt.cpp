// Construction and the text conversions every method shares.
#include "KoraLxGPKICrypt.h"

#include "LxP11/DriverList.h"
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"
#include "component/ComponentLog.h"
#include "com/Bstr.h"
#include "platform/CodePage.h"

namespace kora::component {

CKoraLxGPKICrypt::CKoraLxGPKICrypt() = default;

CKoraLxGPKICrypt::~CKoraLxGPKICrypt() = default;

std::optional<std::string> CKoraLxGPKICrypt::textArgument(BSTR text) const { return textArgument(text, codePage_); }

std::optional<std::string> CKoraLxGPKICrypt::textArgument(BSTR text, int codePage) const {
    if (text == nullptr) return std::nullopt;
    return stringToBytes(codePage, text, com::SysStringLen(text));
}

BSTR CKoraLxGPKICrypt::textResult(std::string_view bytes) const { return textResult(bytes, codePage_); }

BSTR CKoraLxGPKICrypt::textResult(std::string_view bytes, int codePage) const {
    // Valid UTF-8 goes straight into the BSTR; other text through the code page's
    // conversion, which replaces what does not convert.
    if (codePage == kCodePageUtf8 || codePage == platform::kCodePageAnsi) {
        if (com::BStr text = com::BStr::fromUtf8(bytes); !text.null()) return text.release();
    }
    const std::u16string text = bytesToString(codePage, bytes);
    return com::SysAllocStringLen(text.data(), static_cast<com::UINT>(text.size()));
}

} // namespace kora::component
