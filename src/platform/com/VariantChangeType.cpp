/*
 * Converts a VARIANT to a BSTR, a VT_BOOL or one of five integer types. Every numeric path first
 * reduces the source to a Number through numberOf, which reads integer fields directly and parses
 * BSTR text with parseDecimal; the target's converter then range-checks or formats that Number.
 * VariantChangeType builds the result in a local VARIANT and clears dest only after success, so
 * dest may be the source and a failed conversion leaves dest untouched.
 */
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "com/Variant.h"

#include "VarTypes.h"

namespace kora::com {
namespace {

// A number read from a VARIANT: signed, or an unsigned 64-bit value beyond INT64_MAX.
struct Number {
    std::int64_t value = 0;
    bool hugeUnsigned = false; // VT_UI8 above INT64_MAX; `value` is not used then
    // Holds the value only when hugeUnsigned is set; value stays 0 then.
    std::uint64_t unsignedValue = 0;
};

struct Failure {
    HRESULT hr;
};

bool isBlank(char16_t c) noexcept {
    return c == u' ' || c == u'\t';
}

// word must be lowercase ASCII: only A to Z in text is folded, so "TRUE" equals "true" while no
// non-ASCII letter is folded.
bool equalsIgnoringAsciiCase(std::u16string_view text, std::string_view word) noexcept {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != static_cast<char16_t>(word[i])) return false;
    }
    return true;
}

// Decimal text with optional blanks around and an optional sign.
std::optional<Number> parseDecimal(std::u16string_view text, HRESULT& error) noexcept {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    char narrow[32];
    // After trimming, 32 or more characters report overflow even when they are not digits; an
    // empty or all-blank text is a type mismatch.
    if (text.empty() || text.size() >= sizeof narrow) {
        error = text.size() >= sizeof narrow ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A sign is allowed only as the first character, so "1-2" and "+-3" are mismatches.
        const bool sign = i == 0 && (c == u'-' || c == u'+');
        if (!sign && (c < u'0' || c > u'9')) {
            error = DISP_E_TYPEMISMATCH;
            return std::nullopt;
        }
        narrow[i] = static_cast<char>(c);
    }
    // std::from_chars accepts a leading minus but not a plus, so the plus is skipped here.
    const char* first = narrow[0] == '+' ? narrow + 1 : narrow;
    const char* last = narrow + text.size();
    // A lone "+" or "-" has no digits and is a mismatch rather than zero.
    if (first == last || (first[0] == '-' && first + 1 == last)) {
        error = DISP_E_TYPEMISMATCH;
        return std::nullopt;
    }
    Number number;
    if (std::from_chars(first, last, number.value).ec == std::errc{}) return number;
    // Signed parsing is tried first; "18446744073709551615" overflows int64, then parses as
    // unsigned and is marked hugeUnsigned. A negative text that overflows, such as
    // "-9223372036854775809", goes on to DISP_E_OVERFLOW.
    if (first[0] != '-' && std::from_chars(first, last, number.unsignedValue).ec == std::errc{}) {
        number.hugeUnsigned = true;
        return number;
    }
    error = DISP_E_OVERFLOW;
    return std::nullopt;
}

// The source as a number; VT_BOOL is -1 or 0, VT_EMPTY 0.
std::optional<Number> numberOf(const VARIANT& source, HRESULT& error) noexcept {
    Number number;
    switch (source.vt) {
    case VT_EMPTY:
        return number;
    case VT_I1:
        number.value = source.cVal;
        return number;
    case VT_UI1:
        number.value = source.bVal;
        return number;
    case VT_I2:
        number.value = source.iVal;
        return number;
    case VT_UI2:
        number.value = source.uiVal;
        return number;
    case VT_I4:
        number.value = source.lVal;
        return number;
    case VT_UI4:
        number.value = source.ulVal;
        return number;
    case VT_INT:
        number.value = source.intVal;
        return number;
    case VT_UINT:
        number.value = source.uintVal;
        return number;
    case VT_I8:
        number.value = source.llVal;
        return number;
    case VT_BOOL:
        // Any nonzero VARIANT_BOOL counts as true and becomes -1, the value of VARIANT_TRUE.
        number.value = source.boolVal != VARIANT_FALSE ? -1 : 0;
        return number;
    case VT_UI8:
        // Values up to INT64_MAX fit the signed field; only larger ones use unsignedValue.
        if (source.ullVal > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            number.hugeUnsigned = true;
            number.unsignedValue = source.ullVal;
        } else {
            number.value = static_cast<std::int64_t>(source.ullVal);
        }
        return number;
    case VT_BSTR:
        return parseDecimal(bstrView(source.bstrVal), error);
    default:
        // VT_NULL, the floating types, VT_CY, VT_DATE, VT_ERROR, interfaces, arrays and VT_BYREF
        // codes all end here.
        error = DISP_E_TYPEMISMATCH;
        return std::nullopt;
    }
}

template <class T> bool fits(const Number& number) noexcept {
    // Every target used here lies within int64, so a value above INT64_MAX never fits.
    if (number.hugeUnsigned) return false;
    return number.value >= std::numeric_limits<T>::min() && number.value <= std::numeric_limits<T>::max();
}

HRESULT toText(const VARIANT& source, USHORT flags, VARIANT& result) noexcept {
    std::u16string_view text;
    // 24 bytes hold the longest output, the 20 characters of INT64_MIN or UINT64_MAX.
    char digits[24];
    char16_t wide[24];
    if (source.vt == VT_BSTR) {
        text = bstrView(source.bstrVal);
    } else if (source.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL) != 0) {
        text = source.boolVal != VARIANT_FALSE ? u"True" : u"False";
    } else if (source.vt == VT_EMPTY) {
        text = u"";
    } else {
        HRESULT error = DISP_E_TYPEMISMATCH;
        const auto number = numberOf(source, error);
        if (!number) return error;
        const auto written = number->hugeUnsigned
                                 ? std::to_chars(digits, digits + sizeof digits, number->unsignedValue)
                                 : std::to_chars(digits, digits + sizeof digits, number->value);
        const std::size_t length = static_cast<std::size_t>(written.ptr - digits);
        for (std::size_t i = 0; i < length; ++i)
            wide[i] = static_cast<char16_t>(digits[i]);
        text = std::u16string_view(wide, length);
    }
    // A null source BSTR and VT_EMPTY both give an empty view, so the result is then a newly
    // allocated BSTR of length 0.
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy == nullptr) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
    result.bstrVal = copy;
    return S_OK;
}

HRESULT toBool(const VARIANT& source, VARIANT& result) noexcept {
    bool value = false;
    // Only an exact "true" or "false" in any ASCII case is taken as a word; " true" with a blank
    // goes to number parsing and fails as a mismatch.
    if (source.vt == VT_BSTR && equalsIgnoringAsciiCase(bstrView(source.bstrVal), "true")) {
        value = true;
    } else if (source.vt == VT_BSTR && equalsIgnoringAsciiCase(bstrView(source.bstrVal), "false")) {
        value = false;
    } else {
        HRESULT error = DISP_E_TYPEMISMATCH;
        const auto number = numberOf(source, error);
        if (!number) return error;
        // Any nonzero number is true, for example "2" or a value above INT64_MAX.
        value = number->hugeUnsigned || number->value != 0;
    }
    result.vt = VT_BOOL;
    result.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT toInteger(const VARIANT& source, VARTYPE vt, VARIANT& result) noexcept {
    HRESULT error = DISP_E_TYPEMISMATCH;
    const auto number = numberOf(source, error);
    if (!number) return error;
    switch (vt) {
    case VT_I4:
        if (!fits<std::int32_t>(*number)) return DISP_E_OVERFLOW;
        result.lVal = static_cast<LONG>(number->value);
        break;
    case VT_INT:
        if (!fits<std::int32_t>(*number)) return DISP_E_OVERFLOW;
        result.intVal = static_cast<INT>(number->value);
        break;
    case VT_I2:
        if (!fits<std::int16_t>(*number)) return DISP_E_OVERFLOW;
        result.iVal = static_cast<SHORT>(number->value);
        break;
    case VT_UI1:
        // The range is checked before the cast, so "300" or -1 to VT_UI1 reports DISP_E_OVERFLOW
        // instead of wrapping.
        if (!fits<std::uint8_t>(*number)) return DISP_E_OVERFLOW;
        result.bVal = static_cast<BYTE>(number->value);
        break;
    case VT_I8:
        if (!fits<std::int64_t>(*number)) return DISP_E_OVERFLOW;
        result.llVal = number->value;
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    result.vt = vt;
    return S_OK;
}

} // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) noexcept {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    // Only unknown base types are refused here; arrays and VT_BYREF codes pass this check and end
    // as DISP_E_TYPEMISMATCH in the converters.
    if (!detail::scalarKind(source->vt) && (source->vt & (VT_ARRAY | VT_BYREF)) == 0)
        return DISP_E_BADVARTYPE;
    VARIANT result;
    VariantInit(&result);
    result.llVal = 0;
    HRESULT hr = DISP_E_TYPEMISMATCH;
    switch (vt) {
    case VT_BSTR:
        hr = toText(*source, flags, result);
        break;
    case VT_BOOL:
        hr = toBool(*source, result);
        break;
    case VT_I4:
    case VT_INT:
    case VT_I2:
    case VT_UI1:
    case VT_I8:
        hr = toInteger(*source, vt, result);
        break;
    default:
        break;
    }
    if (FAILED(hr)) return hr;
    // dest may be source: clear only after the result is made.
    if (const HRESULT cleared = VariantClear(dest); FAILED(cleared)) {
        // The converted value may own a BSTR, which would leak if dest could not be cleared.
        VariantClear(&result);
        return cleared;
    }
    *dest = result;
    return S_OK;
}

} // namespace kora::com
