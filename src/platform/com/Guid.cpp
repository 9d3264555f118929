/*
 * Converts GUIDs to and from the braced 38-character text form, in both narrow and UTF-16 text.
 * Parsing reads the 32 hex digits into 16 bytes and builds the fields most significant byte first.
 * Formatting writes the fields back with upper-case digits. CLSIDFromString, IIDFromString and
 * StringFromGUID2 wrap these for NUL-terminated OLE strings and report through an HRESULT or a
 * character count.
 */
#include "com/Guid.h"

#include <array>

namespace kora::com {
namespace {

// Positions of the dashes in "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr std::size_t kGuidTextLength = 38;
constexpr std::array<std::size_t, 4> kDashes{9, 14, 19, 24};

int hexValue(char32_t c) noexcept {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Works on either text width: the form is pure ASCII.
template <class Char> std::optional<GUID> parseGuidText(std::basic_string_view<Char> text) noexcept {
    // Length and braces are checked first, so the loop below sees exactly 36 characters: 4 dashes
    // and 32 hex digits.
    if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibbles = 0;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const bool dashHere = i == kDashes[0] || i == kDashes[1] || i == kDashes[2] || i == kDashes[3];
        const char32_t c = static_cast<char32_t>(text[i]);
        if (dashHere) {
            if (c != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(c);
        if (value < 0) return std::nullopt;
        // Two digits make each byte, high digit first: "9A" gives 0x9 and then 0x9A.
        bytes[nibbles / 2] = static_cast<std::uint8_t>(bytes[nibbles / 2] << 4 | value);
        ++nibbles;
    }
    GUID guid{};
    // Fields are read most significant byte first, so text beginning "{12345678-9ABC-" gives Data1
    // 0x12345678 and Data2 0x9ABC.
    guid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (std::size_t i = 0; i < 8; ++i)
        guid.Data4[i] = bytes[8 + i];
    return guid;
}

// Writes the 38 characters (no NUL) with upper-case hex digits.
template <class Char> void formatInto(const GUID& guid, Char* out) noexcept {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto put = [&out](std::uint64_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            *out++ = static_cast<Char>(kHex[(value >> shift) & 0xF]);
    };
    *out++ = '{';
    put(guid.Data1, 8);
    *out++ = '-';
    put(guid.Data2, 4);
    *out++ = '-';
    put(guid.Data3, 4);
    *out++ = '-';
    // Data4's first two bytes come before the fourth dash and the other six after it, matching the
    // text form.
    put(guid.Data4[0], 2);
    put(guid.Data4[1], 2);
    *out++ = '-';
    for (std::size_t i = 2; i < 8; ++i)
        put(guid.Data4[i], 2);
    *out = '}';
}

std::size_t nulTerminatedLength(LPCOLESTR text) noexcept {
    std::size_t length = 0;
    // Counting stops one past the form's length, so an overlong text is read no further than 39
    // characters and then fails the length check in parseGuidText.
    while (text[length] != 0 && length <= kGuidTextLength)
        ++length;
    return length;
}

HRESULT guidFromString(LPCOLESTR text, GUID* guid) noexcept {
    if (guid == nullptr) return E_POINTER;
    if (text == nullptr) return CO_E_CLASSSTRING;
    const auto parsed = parseGuid(std::u16string_view(text, nulTerminatedLength(text)));
    if (!parsed) return CO_E_CLASSSTRING;
    *guid = *parsed;
    return S_OK;
}

} // namespace

std::optional<GUID> parseGuid(std::string_view text) noexcept {
    return parseGuidText(text);
}
std::optional<GUID> parseGuid(std::u16string_view text) noexcept {
    return parseGuidText(text);
}

std::string formatGuid(const GUID& guid) {
    std::string text(kGuidTextLength, '\0');
    formatInto(guid, text.data());
    return text;
}

std::u16string formatGuidUtf16(const GUID& guid) {
    std::u16string text(kGuidTextLength, u'\0');
    formatInto(guid, text.data());
    return text;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) noexcept {
    return guidFromString(text, clsid);
}
HRESULT IIDFromString(LPCOLESTR text, IID* iid) noexcept {
    return guidFromString(text, iid);
}

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferLength) noexcept {
    constexpr int kNeeded = static_cast<int>(kGuidTextLength) + 1;
    // When the buffer is shorter than 39 characters (38 plus the NUL), nothing is written and the
    // result is 0. Otherwise the returned count includes the NUL.
    if (buffer == nullptr || bufferLength < kNeeded) return 0;
    formatInto(guid, buffer);
    buffer[kGuidTextLength] = 0;
    return kNeeded;
}

} // namespace kora::com
