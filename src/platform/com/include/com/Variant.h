#pragma once
// VARIANT, DISPPARAMS and EXCEPINFO, and the functions that copy and free VARIANTs.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "com/Bstr.h"
#include "com/Interfaces.h"
#include "com/Types.h"

namespace kora::com {

struct SAFEARRAY;

// Type codes of a VARIANT (vt). VT_ARRAY combines with an element type
// (VT_ARRAY | VT_VARIANT: a SAFEARRAY of VARIANTs in parray); VT_BYREF marks a borrowed
// pointer to a value of that type (the VARIANT owns nothing then).
enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// The Windows layout (24 bytes on x86_64): the type, three reserved words, then the value.
// Which member of the union is valid is told by vt:
//   VT_I1 cVal, VT_UI1 bVal, VT_I2 iVal, VT_UI2 uiVal, VT_I4 lVal, VT_UI4 ulVal,
//   VT_INT intVal, VT_UINT uintVal, VT_I8 llVal, VT_UI8 ullVal, VT_R4 fltVal,
//   VT_R8 dblVal, VT_CY cyVal, VT_DATE date, VT_BOOL boolVal (VARIANT_TRUE/FALSE),
//   VT_ERROR scode, VT_BSTR bstrVal (owned), VT_UNKNOWN punkVal and VT_DISPATCH pdispVal
//   (one reference owned), VT_ARRAY|x parray (owned), VT_BYREF|x byref and the p* members
//   (borrowed), VT_EMPTY and VT_NULL nothing.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        LONGLONG cyVal; // currency: the value times 10000
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        INT* pintVal;
        UINT* puintVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

// Arguments of IDispatch::Invoke. rgvarg holds cArgs arguments in reverse order; the
// first cNamedArgs of them are named by rgdispidNamedArgs (DISPID_PROPERTYPUT for the
// value of a property put).
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Error details an Invoke fills when it returns DISP_E_EXCEPTION. The BSTRs are owned by
// the caller afterwards (clearExcepInfo frees them).
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Sets vt to VT_EMPTY (the value is not touched and nothing is freed).
void VariantInit(VARIANT* variant) noexcept;
// Frees what the VARIANT owns (its BSTR, its array with every element, recursively, its
// interface reference) and leaves it VT_EMPTY. S_OK; E_INVALIDARG for null;
// DISP_E_BADVARTYPE for a type this layer does not know (the VARIANT is left as it was);
// DISP_E_ARRAYISLOCKED when its array is locked (SafeArrayAccessData without Unaccess).
HRESULT VariantClear(VARIANT* variant) noexcept;
// Clears dest, then makes it a deep copy of source: a new BSTR, a new array with copies
// of the elements, one more reference on an interface. A VT_BYREF source is copied as the
// same borrowed pointer. dest == source does nothing. On failure dest is left VT_EMPTY
// (or as it was, when clearing it failed). S_OK, E_INVALIDARG (null), E_OUTOFMEMORY,
// DISP_E_BADVARTYPE, or VariantClear's failure for dest.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) noexcept;

// VariantChangeType flags.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;
// Converts source to type `vt` into dest (dest may be source). Conversions known here:
//   to VT_BSTR from VT_I1/I2/I4/INT/I8, VT_UI1/UI2/UI4/UINT/UI8 (decimal text), VT_BOOL
//     ("-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL), VT_BSTR (a copy);
//   to VT_I4, VT_INT, VT_I2, VT_UI1, VT_I8 from any integer type, VT_BOOL (-1/0) and
//     VT_BSTR (decimal text, blanks around allowed; DISP_E_TYPEMISMATCH for other text,
//     DISP_E_OVERFLOW when out of range);
//   to VT_BOOL from integer types (non-zero is VARIANT_TRUE) and VT_BSTR ("True"/"False"
//     in any case, or a number).
// VT_EMPTY converts to 0, "" or VARIANT_FALSE. Anything else is DISP_E_TYPEMISMATCH
// (DISP_E_BADVARTYPE for an unknown vt). On failure dest is left as it was.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE vt) noexcept;

// Frees the BSTRs of an EXCEPINFO and zeroes it; null is ignored.
void clearExcepInfo(EXCEPINFO* info) noexcept;

// A move-only owner of one VARIANT: VariantInit when made, VariantClear when it goes.
class Variant {
  public:
    Variant() noexcept { VariantInit(&value_); }
    Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
    Variant& operator=(Variant&& other) noexcept {
        if (this != &other) {
            VariantClear(&value_);
            value_ = other.value_;
            VariantInit(&other.value_);
        }
        return *this;
    }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&value_); }

    // Takes over the contents of a VARIANT the caller owns; `source` is left VT_EMPTY.
    [[nodiscard]] static Variant adopt(VARIANT& source) noexcept {
        Variant result;
        result.value_ = source;
        VariantInit(&source);
        return result;
    }
    [[nodiscard]] static Variant fromInt32(LONG value) noexcept; // VT_I4
    [[nodiscard]] static Variant fromBool(bool value) noexcept;  // VT_BOOL
    [[nodiscard]] static Variant fromBstr(BStr text) noexcept;   // VT_BSTR, takes the string
    // VT_BSTR from UTF-8; VT_EMPTY when the text is not valid UTF-8 or memory runs out.
    [[nodiscard]] static Variant fromUtf8(std::string_view text);
    // VT_ERROR with DISP_E_PARAMNOTFOUND: an optional argument that is left out.
    [[nodiscard]] static Variant missingArgument() noexcept;

    VARIANT* get() noexcept { return &value_; }
    const VARIANT* get() const noexcept { return &value_; }
    const VARIANT& operator*() const noexcept { return value_; }
    const VARIANT* operator->() const noexcept { return &value_; }
    VARTYPE type() const noexcept { return value_.vt; }
    // For [out] VARIANT* parameters: clears what is held and returns the address to fill.
    VARIANT* put() noexcept {
        VariantClear(&value_);
        VariantInit(&value_);
        return &value_;
    }
    // Gives the contents to the caller's VARIANT (which must be empty or cleared).
    void releaseInto(VARIANT* target) noexcept {
        *target = value_;
        VariantInit(&value_);
    }

  private:
    VARIANT value_;
};

} // namespace kora::com
