/*
 * Implements one-dimensional SAFEARRAYs in two heap blocks: the descriptor, with its element
 * VARTYPE stored just in front of it, and a zero-filled element buffer in pvData. Each operation
 * looks the VARTYPE up through detail::arrayElementType to get the element's size and kind. The
 * kind decides how elements are copied and freed: BSTRs are duplicated and freed, interface
 * pointers AddRef'd and Released, VARIANTs copied and cleared, and other types moved as raw bytes.
 * Locks taken by SafeArrayLock or SafeArrayAccessData block SafeArrayDestroy until each one is
 * undone. Arrays passed in must come from SafeArrayCreate, because the VARTYPE is read from the
 * block around them.
 */
#include "com/SafeArray.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "VarTypes.h"

namespace kora::com {
namespace {

using detail::ElementType;
using detail::ValueKind;

// The descriptor is allocated with the element type in front of it (where Windows keeps
// it for FADF_HAVEVARTYPE); the elements are a second allocation in pvData.
struct ArrayBlock {
    VARTYPE vt;
    SAFEARRAY array;
};

// Steps back from the descriptor that was handed out to the block that holds it; this is valid
// only for descriptors made by SafeArrayCreate.
ArrayBlock* blockOf(SAFEARRAY* array) noexcept {
    return reinterpret_cast<ArrayBlock*>(reinterpret_cast<char*>(array) - offsetof(ArrayBlock, array));
}

VARTYPE elementVartype(SAFEARRAY* array) noexcept {
    return blockOf(array)->vt;
}

// FADF_HAVEVARTYPE is always set. The kind adds the flag for owned contents: VT_DISPATCH arrays
// get FADF_DISPATCH and other interface arrays get FADF_UNKNOWN.
USHORT featuresOf(ValueKind kind, VARTYPE vt) noexcept {
    switch (kind) {
    case ValueKind::bstr:
        return FADF_HAVEVARTYPE | FADF_BSTR;
    case ValueKind::variant:
        return FADF_HAVEVARTYPE | FADF_VARIANT;
    case ValueKind::interface:
        return FADF_HAVEVARTYPE | (vt == VT_DISPATCH ? FADF_DISPATCH : FADF_UNKNOWN);
    case ValueKind::plain:
        break;
    }
    return FADF_HAVEVARTYPE;
}

ElementType elementTypeOf(SAFEARRAY* array) noexcept {
    // Arrays are only made for types the table knows.
    return *detail::arrayElementType(elementVartype(array));
}

// Address of the element at `index`, or null when out of bounds.
char* elementAt(SAFEARRAY* array, LONG index) noexcept {
    // Computed in 64 bits so that index minus lower bound cannot overflow. With lower bound 1 and
    // 3 elements, index 1 gives offset 0, while index 4 (offset 3) and index 0 (offset -1) are
    // both refused.
    const std::int64_t offset = std::int64_t{index} - array->rgsabound[0].lLbound;
    if (offset < 0 || offset >= std::int64_t{array->rgsabound[0].cElements}) return nullptr;
    return static_cast<char*>(array->pvData) + static_cast<std::size_t>(offset) * array->cbElements;
}

// Frees what one element owns and zeroes it.
void clearElement(ValueKind kind, char* element, std::size_t size) noexcept {
    switch (kind) {
    case ValueKind::bstr: {
        BSTR text;
        std::memcpy(&text, element, sizeof text);
        SysFreeString(text);
        break;
    }
    case ValueKind::interface: {
        IUnknown* object;
        std::memcpy(&object, element, sizeof object);
        if (object != nullptr) object->Release();
        break;
    }
    case ValueKind::variant:
        VariantClear(reinterpret_cast<VARIANT*>(element));
        break;
    case ValueKind::plain:
        break;
    }
    // Zeroing makes the slot look like one in a freshly created array: null for BSTRs and
    // interfaces, VT_EMPTY for VARIANTs.
    std::memset(element, 0, size);
}

// Makes `to` (uninitialised storage) a copy of the element `from` owns.
HRESULT copyElement(ValueKind kind, const char* from, char* to, std::size_t size) noexcept {
    switch (kind) {
    case ValueKind::bstr: {
        BSTR text;
        std::memcpy(&text, from, sizeof text);
        // A null BSTR copies as null; only a non-null string that cannot be duplicated fails.
        BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
        if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
        std::memcpy(to, &copy, sizeof copy);
        return S_OK;
    }
    case ValueKind::interface: {
        IUnknown* object;
        std::memcpy(&object, from, sizeof object);
        if (object != nullptr) object->AddRef();
        std::memcpy(to, &object, sizeof object);
        return S_OK;
    }
    case ValueKind::variant: {
        auto* target = reinterpret_cast<VARIANT*>(to);
        // VariantCopy gets an initialised target, since `to` is raw storage.
        VariantInit(target);
        return VariantCopy(target, reinterpret_cast<const VARIANT*>(from));
    }
    case ValueKind::plain:
        std::memcpy(to, from, size);
        return S_OK;
    }
    return E_UNEXPECTED;
}

} // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* bounds) noexcept {
    // Only one dimension is supported. Any other count, a null bounds pointer or a type the
    // element table lacks gives null.
    if (cDims != 1 || bounds == nullptr) return nullptr;
    const auto element = detail::arrayElementType(vt);
    if (!element) return nullptr;
    // With lower bound LONG max, one element is accepted (upper bound LONG max) but two are
    // refused.
    const std::uint64_t count = bounds[0].cElements;
    // The upper bound (lower + count - 1) must stay a LONG.
    if (std::int64_t{bounds[0].lLbound} + static_cast<std::int64_t>(count) - 1 >
        std::numeric_limits<LONG>::max())
        return nullptr;
    // Refuses a count whose byte size would not fit a size_t.
    if (count > std::numeric_limits<std::size_t>::max() / element->size) return nullptr;

    auto* block = static_cast<ArrayBlock*>(std::malloc(sizeof(ArrayBlock)));
    if (block == nullptr) return nullptr;
    // calloc: zero is VT_EMPTY for VARIANTs and null for BSTRs and interfaces.
    void* data = std::calloc(count == 0 ? 1 : static_cast<std::size_t>(count), element->size);
    // A zero-length array still gets a one-element buffer, so a created array's pvData is not
    // null. If that allocation fails, the descriptor block is freed too.
    if (data == nullptr) {
        std::free(block);
        return nullptr;
    }
    block->vt = vt;
    SAFEARRAY& array = block->array;
    array.cDims = 1;
    array.fFeatures = featuresOf(element->kind, vt);
    array.cbElements = static_cast<ULONG>(element->size);
    array.cLocks = 0;
    array.pvData = data;
    array.rgsabound[0] = bounds[0];
    return &array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elementCount) noexcept {
    const SAFEARRAYBOUND bound{elementCount, lowerBound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) noexcept {
    if (array == nullptr) return S_OK;
    // A locked array is left untouched; every SafeArrayLock or SafeArrayAccessData must be undone
    // first.
    if (array->cLocks > 0) return DISP_E_ARRAYISLOCKED;
    const ElementType element = elementTypeOf(array);
    // Plain elements own nothing, so their buffer is freed without a pass over them.
    if (element.kind != ValueKind::plain) {
        char* data = static_cast<char*>(array->pvData);
        for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i)
            clearElement(element.kind, data + std::size_t{i} * element.size, element.size);
    }
    std::free(array->pvData);
    std::free(blockOf(array));
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) noexcept {
    if (array == nullptr || copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    // The copy gets the source's type and bounds but a lock count of zero. It is held by
    // SafeArrayPtr until it is complete, so each early return leaves *copy null.
    SafeArrayPtr result(SafeArrayCreate(elementVartype(array), 1, array->rgsabound));
    if (!result) return E_OUTOFMEMORY;
    const ElementType element = elementTypeOf(array);
    const char* from = static_cast<const char*>(array->pvData);
    char* to = static_cast<char*>(result->pvData);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        const std::size_t offset = std::size_t{i} * element.size;
        // A failed element stays zero, so destroying the partial copy frees just the rest.
        if (const HRESULT hr = copyElement(element.kind, from + offset, to + offset, element.size);
            FAILED(hr))
            return hr;
    }
    *copy = result.release();
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) noexcept {
    return array == nullptr ? 0 : array->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* array) noexcept {
    return array == nullptr ? 0 : array->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) noexcept {
    if (array == nullptr || vt == nullptr) return E_INVALIDARG;
    *vt = elementVartype(array);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* lowerBound) noexcept {
    if (array == nullptr || lowerBound == nullptr) return E_INVALIDARG;
    if (dimension != 1) return DISP_E_BADINDEX;
    *lowerBound = array->rgsabound[0].lLbound;
    return S_OK;
}

// The upper bound is lower bound plus count minus one: lower bound -2 with 5 elements gives 2.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* upperBound) noexcept {
    if (array == nullptr || upperBound == nullptr) return E_INVALIDARG;
    if (dimension != 1) return DISP_E_BADINDEX;
    // Fits a LONG: SafeArrayCreate refuses bounds whose upper end does not.
    *upperBound =
        static_cast<LONG>(std::int64_t{array->rgsabound[0].lLbound} + array->rgsabound[0].cElements - 1);
    return S_OK;
}

// Returns the element's address in place, without copying or locking; the address is valid only
// while the array and its buffer exist.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* array, const LONG* indices, void** element) noexcept {
    if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
    char* address = elementAt(array, indices[0]);
    if (address == nullptr) return DISP_E_BADINDEX;
    *element = address;
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) noexcept {
    if (array == nullptr || indices == nullptr) return E_INVALIDARG;
    char* target = elementAt(array, indices[0]);
    if (target == nullptr) return DISP_E_BADINDEX;
    const ElementType element = elementTypeOf(array);
    // For BSTR and interface arrays, `value` is the element itself, so null stores a null element.
    // The other kinds need a pointer to a value to copy.
    if (value == nullptr && element.kind != ValueKind::bstr && element.kind != ValueKind::interface)
        return E_INVALIDARG;

    // Copy first, then free the old element: a failure leaves the element as it was, and
    // putting an element's own value back works.
    alignas(VARIANT) char fresh[sizeof(VARIANT)];
    HRESULT hr = S_OK;
    switch (element.kind) {
    case ValueKind::bstr:
    case ValueKind::interface:
        // The value is the BSTR or the interface pointer itself.
        hr = copyElement(element.kind, reinterpret_cast<const char*>(&value), fresh, element.size);
        break;
    case ValueKind::variant:
    case ValueKind::plain:
        hr = copyElement(element.kind, static_cast<const char*>(value), fresh, element.size);
        break;
    }
    if (FAILED(hr)) return hr;
    clearElement(element.kind, target, element.size);
    std::memcpy(target, fresh, element.size);
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) noexcept {
    if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
    const char* source = elementAt(array, indices[0]);
    if (source == nullptr) return DISP_E_BADINDEX;
    const ElementType element = elementTypeOf(array);
    // The previous contents of *value are not freed (as on Windows): pass an empty target.
    alignas(VARIANT) char copy[sizeof(VARIANT)];
    // The copy goes to scratch storage first, so a failed copy leaves *value untouched.
    if (const HRESULT hr = copyElement(element.kind, source, copy, element.size); FAILED(hr)) return hr;
    std::memcpy(value, copy, element.size);
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) noexcept {
    if (array == nullptr) return E_INVALIDARG;
    // The lock count refuses to wrap at its maximum, and SafeArrayUnlock refuses to go below zero;
    // both return E_UNEXPECTED.
    if (array->cLocks == std::numeric_limits<ULONG>::max()) return E_UNEXPECTED;
    ++array->cLocks;
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) noexcept {
    if (array == nullptr) return E_INVALIDARG;
    if (array->cLocks == 0) return E_UNEXPECTED;
    --array->cLocks;
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) noexcept {
    if (array == nullptr || data == nullptr) return E_INVALIDARG;
    // Takes a lock, so the array cannot be destroyed until SafeArrayUnaccessData is called. When
    // the lock fails, *data is not set.
    if (const HRESULT hr = SafeArrayLock(array); FAILED(hr)) return hr;
    *data = array->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) noexcept {
    return SafeArrayUnlock(array);
}

HRESULT makeStringArray(std::span<const std::u16string> texts, VARIANT* out) noexcept {
    if (out == nullptr) return E_POINTER;
    // `out` must already hold a valid VARIANT: its old contents are freed, and it stays empty on
    // every failure below.
    VariantClear(out);
    VariantInit(out);
    // The zero-based vector's upper bound, size minus one, must fit a LONG, so larger spans are
    // refused before any allocation.
    if (texts.size() > std::numeric_limits<LONG>::max()) return E_OUTOFMEMORY;
    SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(texts.size())));
    if (!array) return E_OUTOFMEMORY;
    auto* elements = static_cast<VARIANT*>(array->pvData);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        BSTR text = SysAllocStringLen(texts[i].data(), static_cast<UINT>(texts[i].size()));
        if (text == nullptr) return E_OUTOFMEMORY; // the array frees the strings made so far
        // Each slot starts as VT_EMPTY from the zero-filled buffer, so slots after a failed
        // allocation hold nothing to free.
        elements[i].vt = VT_BSTR;
        elements[i].bstrVal = text;
    }
    out->vt = VT_ARRAY | VT_VARIANT;
    // Ownership of the array passes to `out`.
    out->parray = array.release();
    return S_OK;
}

} // namespace kora::com
