#pragma once
// GUIDs: class ids (CLSID), interface ids (IID) and their "{8-4-4-4-12}" text form.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "com/Types.h"

namespace kora::com {

// The Windows layout: Data1 to Data3 are numbers (little-endian in memory on x86_64),
// Data4 is eight bytes in text order.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
    // Ordering by the fields in text order, so sorted GUIDs sort as their texts do.
    friend constexpr std::strong_ordering operator<=>(const GUID& a, const GUID& b) noexcept {
        if (auto c = a.Data1 <=> b.Data1; c != 0) return c;
        if (auto c = a.Data2 <=> b.Data2; c != 0) return c;
        if (auto c = a.Data3 <=> b.Data3; c != 0) return c;
        for (int i = 0; i < 8; ++i)
            if (auto c = a.Data4[i] <=> b.Data4[i]; c != 0) return c;
        return std::strong_ordering::equal;
    }
};

using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using REFIID = const IID&;
using LPCLSID = CLSID*;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
    return a == b;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) noexcept {
    return a == b;
}
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept {
    return a == b;
}

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

// The well-known interface ids of the base interfaces.
inline constexpr IID IID_IUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IClassFactory{
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, braces required, hex
// digits in either case, nothing before or after); nothing for any other text.
std::optional<GUID> parseGuid(std::string_view text) noexcept;
std::optional<GUID> parseGuid(std::u16string_view text) noexcept;

// The 38-character text with upper-case hex digits, as Windows writes it:
// "{53A181BF-5DE4-4660-AD4E-B98C95FD5C60}".
std::string formatGuid(const GUID& guid);
std::u16string formatGuidUtf16(const GUID& guid);

// Windows-named forms for callers written against them.
// CLSIDFromString / IIDFromString: S_OK, E_POINTER for a null output, CO_E_CLASSSTRING
// for null or malformed text (no ProgID lookup here; see CLSIDFromProgID in com/Runtime.h).
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) noexcept;
HRESULT IIDFromString(LPCOLESTR text, IID* iid) noexcept;
// Writes the 38 characters and a NUL; returns 39, or 0 when the buffer is null or shorter.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int bufferLength) noexcept;

} // namespace kora::com

// GUIDs as keys of unordered containers.
template <> struct std::hash<kora::com::GUID> {
    std::size_t operator()(const kora::com::GUID& guid) const noexcept {
        std::uint64_t value = guid.Data1;
        value = value * 0x100000001B3ull ^ guid.Data2;
        value = value * 0x100000001B3ull ^ guid.Data3;
        for (auto byte : guid.Data4)
            value = value * 0x100000001B3ull ^ byte;
        return static_cast<std::size_t>(value);
    }
};
