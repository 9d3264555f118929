// GPKI_Base64Encode and GPKI_Base64Decode.
#include <string>

#include "component/ComponentCodes.h"
#include "LxXCrypt/EncodingMethods.h"
#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/Log.h"

namespace kora::component::methods {
namespace {

// The name goes through a std::string because the code-page lookup needs a null-terminated string,
// which a string_view need not be.
int selectedCodePage(std::string_view name) {
    return codePageFromName(std::string(name).c_str());
}

// Widens each char to one char16_t unit, which keeps the text intact only when it is ASCII, as
// base64 output is.
std::u16string asciiToUtf16(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

// Logs the code and hands it back, so a caller can write return fail(code).
int fail(int code) {
    KV_LOG_ERROR_CODE(code);
    return code;
}

} // namespace

// The UTF-16 source is converted to bytes in the named code page and those bytes are
// base64-encoded. An empty name or text the page cannot hold gives kBadArgument, and any exception
// is reported as kOutOfMemory.
int GPKI_Base64Encode(std::u16string_view srcData, std::string_view codePageName,
                      std::u16string& base64String) {
    try {
        if (codePageName.empty()) return fail(kBadArgument);
        const auto bytes = stringToBytes(selectedCodePage(codePageName), srcData);
        if (!bytes) return fail(kBadArgument);
        base64String = asciiToUtf16(base64EncodeLines(asBytes(*bytes)));
        return kOk;
    } catch (...) {
        return fail(kOutOfMemory);
    }
}

int GPKI_Base64Decode(std::u16string_view base64String, std::string_view outCodePageName,
                      std::u16string& rtn) {
    try {
        if (outCodePageName.empty()) return fail(kBadArgument);
        // The same code page is used twice: once to turn the UTF-16 base64 text into bytes, and
        // once to read the decoded bytes back as text.
        const int codePage = selectedCodePage(outCodePageName);
        const auto text = stringToBytes(codePage, base64String);
        if (!text) return fail(kBadArgument);
        Bytes decoded;
        if (const int code = base64DecodeArmoured(*text, "", decoded); code != kOk) return fail(code);
        rtn = bytesToString(codePage,
                            std::string_view(reinterpret_cast<const char*>(decoded.data()), decoded.size()));
        return kOk;
    } catch (...) {
        return fail(kOutOfMemory);
    }
}

} // namespace kora::component::methods
