#pragma once
// What this layer knows about each VARTYPE (internal to the COM sources): how a value of
// it is stored and owned, in a VARIANT and as a SAFEARRAY element.
#include <cstddef>
#include <optional>

#include "com/Variant.h"

namespace kora::com::detail {

enum class ValueKind {
    plain,     // bits copied as they are (numbers, VT_BOOL, VT_ERROR, VT_CY, VT_DATE)
    bstr,      // an owned BSTR
    interface, // an owned reference to an IUnknown or IDispatch
    variant,   // an owned VARIANT (only as an array element)
};

struct ElementType {
    std::size_t size; // bytes of one SAFEARRAY element
    ValueKind kind;
};

// Element types a SAFEARRAY can hold; nothing for any other type.
std::optional<ElementType> arrayElementType(VARTYPE vt) noexcept;

// The kind of a VARIANT's own value for a base type (no VT_ARRAY, no VT_BYREF) that a
// VARIANT may hold; nothing for VT_VARIANT, VT_DECIMAL and unknown types.
std::optional<ValueKind> scalarKind(VARTYPE vt) noexcept;

} // namespace kora::com::detail
