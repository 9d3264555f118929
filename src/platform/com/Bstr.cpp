/*
 * Implements the BSTR functions: each string is one malloc block holding a 32-bit byte length, the
 * text and a NUL OLECHAR, and a BSTR points at the text just past the length. allocate builds
 * every block, blockOf steps back to the block start for reading the length and freeing, and the
 * SysReAlloc functions build the new string before freeing the old one. wipeAndFreeString zeroes
 * the text before freeing it, and BStr::fromUtf8 converts UTF-8 straight into a new BSTR of the
 * exact UTF-16 length.
 */
#include "com/Bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include <string.h> // explicit_bzero

#include "platform/CodePage.h"

namespace kora::com {
namespace {

using LengthPrefix = std::uint32_t;
constexpr std::size_t kPrefixSize = sizeof(LengthPrefix);
constexpr std::size_t kTerminatorSize = sizeof(OLECHAR);

// Valid only for non-null pointers returned by allocate.
char* blockOf(BSTR text) noexcept {
    return reinterpret_cast<char*>(text) - kPrefixSize;
}

// One allocation of the prefix, `byteLength` bytes of text (copied from `bytes` when not
// null, else zero) and a NUL OLECHAR.
BSTR allocate(const void* bytes, std::uint64_t byteLength) noexcept {
    // Any byte length so large that the length, the text and the terminator could not stay within
    // the 32-bit prefix's range gives nullptr.
    if (byteLength > std::numeric_limits<LengthPrefix>::max() - kPrefixSize - kTerminatorSize) return nullptr;
    const std::size_t size = static_cast<std::size_t>(byteLength);
    char* block = static_cast<char*>(std::malloc(kPrefixSize + size + kTerminatorSize));
    if (block == nullptr) return nullptr;
    const LengthPrefix prefix = static_cast<LengthPrefix>(size);
    std::memcpy(block, &prefix, kPrefixSize);
    char* text = block + kPrefixSize;
    // memmove allows the source to overlap the new block's text.
    if (bytes != nullptr)
        std::memmove(text, bytes, size);
    else
        std::memset(text, 0, size);
    // The terminator follows the text even when a byte length is not a whole number of OLECHARs.
    std::memset(text + size, 0, kTerminatorSize);
    return reinterpret_cast<BSTR>(text);
}

std::size_t nulTerminatedLength(const OLECHAR* text) noexcept {
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

} // namespace

// Null text gives nullptr; otherwise the length is counted up to the first NUL.
BSTR SysAllocString(const OLECHAR* text) noexcept {
    if (text == nullptr) return nullptr;
    return allocate(text, std::uint64_t{nulTerminatedLength(text)} * sizeof(OLECHAR));
}

// Null text gives a zero-filled string of length characters.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept {
    return allocate(text, std::uint64_t{length} * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT length) noexcept {
    return allocate(bytes, length);
}

// Returns 1 on success; 0 leaves *target as it was.
INT SysReAllocString(BSTR* target, const OLECHAR* text) noexcept {
    if (target == nullptr) return 0;
    // Allocate before freeing: text may point into *target.
    BSTR copy = text == nullptr ? SysAllocStringLen(nullptr, 0) : SysAllocString(text);
    if (copy == nullptr) return 0;
    SysFreeString(*target);
    *target = copy;
    return 1;
}

// Same order as SysReAllocString, so text may point into *target here too.
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) noexcept {
    if (target == nullptr) return 0;
    BSTR copy = SysAllocStringLen(text, length);
    if (copy == nullptr) return 0;
    SysFreeString(*target);
    *target = copy;
    return 1;
}

// The byte length without the terminator; null gives 0.
UINT SysStringByteLen(BSTR text) noexcept {
    if (text == nullptr) return 0;
    LengthPrefix prefix;
    std::memcpy(&prefix, blockOf(text), kPrefixSize);
    return prefix;
}

UINT SysStringLen(BSTR text) noexcept {
    // Division rounds down for a byte length that is not a whole number of OLECHARs.
    return SysStringByteLen(text) / static_cast<UINT>(sizeof(OLECHAR));
}

void SysFreeString(BSTR text) noexcept {
    if (text != nullptr) std::free(blockOf(text));
}

void wipeAndFreeString(BSTR text) noexcept {
    if (text == nullptr) return;
    // Zeroes the text bytes given by the prefix; the terminator is already zero.
    explicit_bzero(text, SysStringByteLen(text));
    SysFreeString(text);
}

std::optional<std::string> bstrToUtf8(BSTR text) {
    return platform::utf16ToUtf8(bstrView(text));
}

BStr BStr::fromUtf8(std::string_view text) {
    // Straight into the BSTR, sized once: no UTF-16 copy in between (the text may be a
    // whole document, or a secret).
    const std::size_t length = platform::utf16LengthOfUtf8(text);
    // A UTF-16 length beyond UINT gives a default BStr.
    if (length > std::numeric_limits<UINT>::max()) return {};
    // A zero-filled BSTR of exactly the UTF-16 length, which the conversion fills in place.
    BStr result = adopt(SysAllocStringLen(nullptr, static_cast<UINT>(length)));
    if (result.null()) return {};
    const auto written = platform::utf8ToUtf16(text, std::span(result.text_, length));
    // A failed or short conversion wipes whatever was written before the string is dropped.
    if (!written || *written != length) {
        result.wipe();
        return {};
    }
    return result;
}

} // namespace kora::com
