#pragma once
// BSTR: a length-prefixed UTF-16 string. Memory layout of one allocation:
//
//     [uint32_t byte length][OLECHAR text ...][OLECHAR 0]
//                           ^ the BSTR points here
//
// The length counts bytes of text without the terminating NUL; the text may hold
// embedded zeros (SysStringLen counts them, wcslen-style functions stop at them). A null
// BSTR means the same as an empty string everywhere a BSTR is read.
//
// Allocations use malloc/free of the C library, never operator new: a BSTR made in one
// library (the component) and freed in another (the adapter), each with its own static
// copy of this layer, meet in the one process heap.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "com/Types.h"

namespace kora::com {

// A new BSTR holding the NUL-terminated text; nullptr when text is null or memory runs out.
BSTR SysAllocString(const OLECHAR* text) noexcept;
// A new BSTR of `length` characters copied from text (embedded zeros kept); when text is
// null the characters are zero. nullptr when memory runs out or the length is too large.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) noexcept;
// A new BSTR whose byte length is `length` (it may be odd), copied from the bytes when
// not null (else zero), followed by a NUL OLECHAR. nullptr when memory runs out.
BSTR SysAllocStringByteLen(const char* bytes, UINT length) noexcept;
// Replaces *target with a copy of text (which may point into *target itself). TRUE (1)
// on success; FALSE (0) when memory runs out or target is null, *target then unchanged.
INT SysReAllocString(BSTR* target, const OLECHAR* text) noexcept;
INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) noexcept;
// Number of characters (byte length / 2); 0 for null.
UINT SysStringLen(BSTR text) noexcept;
// The byte length from the prefix; 0 for null.
UINT SysStringByteLen(BSTR text) noexcept;
// Frees the BSTR; null is ignored.
void SysFreeString(BSTR text) noexcept;

// Overwrites the whole text with zero bytes (a wipe the compiler keeps), then frees it.
// For PINs and data handed over as BSTRs. Null is ignored.
void wipeAndFreeString(BSTR text) noexcept;

// The BSTR's characters (all SysStringLen of them); empty for null.
inline std::u16string_view bstrView(BSTR text) noexcept {
    return {text, SysStringLen(text)};
}

// UTF-8 form of the whole BSTR (embedded zeros kept); "" for null; nothing when the text
// is not valid UTF-16 (an unpaired surrogate).
std::optional<std::string> bstrToUtf8(BSTR text);

// A move-only owner of one BSTR; frees it when it goes.
class BStr {
  public:
    BStr() noexcept = default;
    // Copies the text into a new BSTR (null() when memory runs out).
    explicit BStr(std::u16string_view text) noexcept
        : text_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    // Takes over a BSTR the caller owns.
    [[nodiscard]] static BStr adopt(BSTR text) noexcept {
        BStr result;
        result.text_ = text;
        return result;
    }
    // A new BSTR from UTF-8 text; null() when the text is not valid UTF-8 (or memory runs
    // out). An empty text gives an empty, non-null BSTR.
    [[nodiscard]] static BStr fromUtf8(std::string_view text);

    BStr(BStr&& other) noexcept : text_(std::exchange(other.text_, nullptr)) {}
    BStr& operator=(BStr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.text_, nullptr));
        return *this;
    }
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    ~BStr() { reset(); }

    BSTR get() const noexcept { return text_; }
    bool null() const noexcept { return text_ == nullptr; }
    UINT length() const noexcept { return SysStringLen(text_); }
    std::u16string_view view() const noexcept { return bstrView(text_); }
    std::optional<std::string> toUtf8() const { return bstrToUtf8(text_); }

    // Gives the BSTR to the caller (e.g. into an [out, retval] BSTR*), who then frees it.
    [[nodiscard]] BSTR release() noexcept { return std::exchange(text_, nullptr); }
    void reset(BSTR text = nullptr) noexcept { SysFreeString(std::exchange(text_, text)); }
    // For [out] BSTR* parameters: frees what is held and returns the address to fill.
    BSTR* put() noexcept {
        reset();
        return &text_;
    }
    // Wipes the text (zero bytes) and frees it; for PINs and data.
    void wipe() noexcept { wipeAndFreeString(std::exchange(text_, nullptr)); }

  private:
    BSTR text_ = nullptr;
};

} // namespace kora::com
