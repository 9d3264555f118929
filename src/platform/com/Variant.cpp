/*
 * Clears and copies VARIANTs by the ownership kinds from VarTypes: an owned value is freed or
 * duplicated only when its type code is known and not VT_BYREF, with arrays going through
 * SafeArrayDestroy and SafeArrayCopy. clearExcepInfo frees the three strings of an EXCEPINFO, and
 * the Variant factories set vt and the matching value field directly.
 */
#include "com/Variant.h"

#include "com/SafeArray.h"

#include "VarTypes.h"

namespace kora::com {
namespace {

constexpr VARTYPE kFlagBits = VT_ARRAY | VT_BYREF;

// True for the type codes a VARIANT may carry here: a known base type, an array of a
// known element type, or a borrowed pointer (VT_BYREF) to either.
bool knownVariantType(VARTYPE vt) noexcept {
    const VARTYPE base = vt & VT_TYPEMASK;
    // Any bit outside the base type and the two flags makes the code unknown.
    if ((vt & ~(VT_TYPEMASK | kFlagBits)) != 0) return false;
    // VT_ARRAY is tested first, so VT_ARRAY|VT_BYREF is judged by its element type alone.
    if ((vt & VT_ARRAY) != 0) return detail::arrayElementType(base).has_value();
    if ((vt & VT_BYREF) != 0)
        return base == VT_VARIANT || (base != VT_EMPTY && base != VT_NULL && detail::scalarKind(base));
    return detail::scalarKind(base).has_value();
}

} // namespace

void VariantInit(VARIANT* variant) noexcept {
    if (variant != nullptr) variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) noexcept {
    if (variant == nullptr) return E_INVALIDARG;
    const VARTYPE vt = variant->vt;
    if (!knownVariantType(vt)) return DISP_E_BADVARTYPE;
    // A VT_BYREF value is borrowed, so clearing it only resets the type.
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            // When the destroy fails, the variant keeps its type and array pointer.
            if (const HRESULT hr = SafeArrayDestroy(variant->parray); FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            SysFreeString(variant->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (variant->punkVal != nullptr) variant->punkVal->Release();
        }
    }
    variant->vt = VT_EMPTY;
    // Zeroing the 8-byte value leaves no stale pointer behind the new VT_EMPTY.
    variant->llVal = 0;
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) noexcept {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    // Without this, clearing dest would free the very value about to be copied.
    if (dest == source) return S_OK;
    if (!knownVariantType(source->vt)) return DISP_E_BADVARTYPE;
    // If a later step fails, dest is left VT_EMPTY rather than with its old value.
    if (const HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;

    VARIANT copy = *source;
    const VARTYPE vt = source->vt;
    if ((vt & VT_BYREF) == 0) {
        if ((vt & VT_ARRAY) != 0) {
            copy.parray = nullptr;
            if (source->parray != nullptr) {
                if (const HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr)) return hr;
            }
        } else if (vt == VT_BSTR && source->bstrVal != nullptr) {
            // Copying by length keeps embedded zeros that SysAllocString would stop at.
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
        } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && source->punkVal != nullptr) {
            // Both variants now share one object, each owning a reference to it.
            source->punkVal->AddRef();
        }
    }
    *dest = copy;
    return S_OK;
}

void clearExcepInfo(EXCEPINFO* info) noexcept {
    if (info == nullptr) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    *info = EXCEPINFO{};
}

Variant Variant::fromInt32(LONG value) noexcept {
    Variant result;
    result.value_.vt = VT_I4;
    result.value_.lVal = value;
    return result;
}

Variant Variant::fromBool(bool value) noexcept {
    Variant result;
    result.value_.vt = VT_BOOL;
    result.value_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return result;
}

Variant Variant::fromBstr(BStr text) noexcept {
    Variant result;
    result.value_.vt = VT_BSTR;
    result.value_.bstrVal = text.release();
    return result;
}

Variant Variant::fromUtf8(std::string_view text) {
    BStr converted = BStr::fromUtf8(text);
    if (converted.null()) return {};
    return fromBstr(std::move(converted));
}

Variant Variant::missingArgument() noexcept {
    Variant result;
    result.value_.vt = VT_ERROR;
    result.value_.scode = DISP_E_PARAMNOTFOUND;
    return result;
}

} // namespace kora::com
