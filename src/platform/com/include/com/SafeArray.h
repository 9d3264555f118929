#pragma once
// One-dimensional SAFEARRAY: a counted, bounded array of one element type, owned by the
// VARIANT (VT_ARRAY | type) that holds it. Element types: VT_VARIANT, VT_BSTR, VT_UNKNOWN,
// VT_DISPATCH (owning) and VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT,
// VT_I8, VT_UI8, VT_R4, VT_R8, VT_BOOL, VT_ERROR, VT_CY, VT_DATE (plain values).
// Arrays of more than one dimension are not supported (creating one gives nullptr).
//
// Like BSTRs the memory comes from malloc, so an array made by one library can be
// destroyed by another.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "com/Types.h"
#include "com/Variant.h"

namespace kora::com {

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

// The Windows layout; read the fields, change them only through the functions.
struct SAFEARRAY {
    USHORT cDims;     // always 1 here
    USHORT fFeatures; // FADF_* flags
    ULONG cbElements; // size of one element in bytes
    ULONG cLocks;     // SafeArrayLock / SafeArrayAccessData count
    void* pvData;     // the elements
    SAFEARRAYBOUND rgsabound[1];
};

inline constexpr USHORT FADF_HAVEVARTYPE = 0x0080;
inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;
inline constexpr USHORT FADF_DISPATCH = 0x0400;
inline constexpr USHORT FADF_VARIANT = 0x0800;

// A new array with every element zero (VT_EMPTY for VARIANTs, null for BSTRs and
// interfaces); nullptr for cDims other than 1, an unsupported type, a null bounds pointer,
// a size that overflows or memory that runs out.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) noexcept;
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elementCount) noexcept;
// Frees every element (VariantClear, SysFreeString, Release) and the array. S_OK (also
// for null); DISP_E_ARRAYISLOCKED when locked (nothing is freed then).
HRESULT SafeArrayDestroy(SAFEARRAY* array) noexcept;
// Deep copy into *copy (elements copied as VariantCopy would). S_OK, E_INVALIDARG,
// E_OUTOFMEMORY.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) noexcept;

UINT SafeArrayGetDim(SAFEARRAY* array) noexcept;      // 0 for null
UINT SafeArrayGetElemsize(SAFEARRAY* array) noexcept; // 0 for null
// S_OK and the element type; E_INVALIDARG for null arguments.
HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) noexcept;
// Bounds of dimension `dimension` (1-based): S_OK; DISP_E_BADINDEX for another dimension;
// E_INVALIDARG for null arguments. An empty array has UBound = LBound - 1.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* lowerBound) noexcept;
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* upperBound) noexcept;

// indices points to one index. Copying semantics as on Windows:
//   PutElement: VT_VARIANT: `value` is a VARIANT*, copied with VariantCopy;
//               VT_BSTR: `value` is the BSTR itself, copied; VT_UNKNOWN/VT_DISPATCH:
//               `value` is the interface pointer, AddRef'ed; other types: `value` points
//               to the value. The element's old contents are freed first.
//   GetElement: writes a copy of the element to `value` (a VARIANT* to fill, a BSTR* that
//               receives a new BSTR, an interface pointer's address receiving an AddRef'ed
//               pointer, or the value's address); the caller frees that copy. What
//               *value held before is overwritten, not freed: pass an empty target.
// S_OK; DISP_E_BADINDEX out of bounds; E_INVALIDARG for null arguments; E_OUTOFMEMORY.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) noexcept;
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) noexcept;
// Address of the element (no copy, the array keeps it). S_OK, DISP_E_BADINDEX, E_INVALIDARG.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) noexcept;

// Lock counts that keep the array from being destroyed while its data is in use.
HRESULT SafeArrayLock(SAFEARRAY* array) noexcept;
HRESULT SafeArrayUnlock(SAFEARRAY* array) noexcept; // E_UNEXPECTED when not locked
// Locks and returns pvData; UnaccessData unlocks.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) noexcept;
HRESULT SafeArrayUnaccessData(SAFEARRAY* array) noexcept;

// ---- Helpers of this layer ----

struct SafeArrayDestroyer {
    void operator()(SAFEARRAY* array) const noexcept { SafeArrayDestroy(array); }
};
// Owner of an array that is not (yet) inside a VARIANT.
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDestroyer>;

// Fills `out` (cleared first) with VT_ARRAY | VT_VARIANT, lower bound 0, one VT_BSTR
// element per text, in order: the form of a list result such as GPKI_EnumCerts. S_OK,
// E_POINTER, E_OUTOFMEMORY (out is then VT_EMPTY).
HRESULT makeStringArray(std::span<const std::u16string> texts, VARIANT* out) noexcept;

} // namespace kora::com
