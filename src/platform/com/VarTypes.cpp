/*
 * Holds one constant table of the base VARTYPEs this layer supports, each with its SAFEARRAY
 * element size and how a value of it is owned. arrayElementType searches the table; scalarKind
 * reuses that search, adds VT_EMPTY and VT_NULL as plain values and refuses VT_VARIANT.
 */
#include "VarTypes.h"

#include <array>

namespace kora::com::detail {
namespace {

struct TypeRow {
    VARTYPE vt;
    ElementType element;
};

// Every base type the layer handles, with its element size in an array.
constexpr std::array<TypeRow, 20> kTypes{{
    {VT_I1, {1, ValueKind::plain}},
    {VT_UI1, {1, ValueKind::plain}},
    {VT_I2, {2, ValueKind::plain}},
    {VT_UI2, {2, ValueKind::plain}},
    {VT_BOOL, {sizeof(VARIANT_BOOL), ValueKind::plain}},
    {VT_I4, {4, ValueKind::plain}},
    {VT_UI4, {4, ValueKind::plain}},
    {VT_INT, {4, ValueKind::plain}},
    {VT_UINT, {4, ValueKind::plain}},
    {VT_ERROR, {sizeof(SCODE), ValueKind::plain}},
    {VT_R4, {sizeof(FLOAT), ValueKind::plain}},
    {VT_I8, {8, ValueKind::plain}},
    {VT_UI8, {8, ValueKind::plain}},
    {VT_R8, {sizeof(DOUBLE), ValueKind::plain}},
    {VT_CY, {8, ValueKind::plain}},
    {VT_DATE, {sizeof(DATE), ValueKind::plain}},
    {VT_BSTR, {sizeof(BSTR), ValueKind::bstr}},
    {VT_UNKNOWN, {sizeof(IUnknown*), ValueKind::interface}},
    {VT_DISPATCH, {sizeof(IDispatch*), ValueKind::interface}},
    {VT_VARIANT, {sizeof(VARIANT), ValueKind::variant}},
}};

} // namespace

// A linear scan of the table; codes carrying VT_ARRAY or VT_BYREF never match, since every row
// holds a bare base type.
std::optional<ElementType> arrayElementType(VARTYPE vt) noexcept {
    for (const auto& row : kTypes)
        if (row.vt == vt) return row.element;
    return std::nullopt;
}

std::optional<ValueKind> scalarKind(VARTYPE vt) noexcept {
    if (vt == VT_EMPTY || vt == VT_NULL) return ValueKind::plain;
    const auto element = arrayElementType(vt);
    // VT_VARIANT is listed only as an array element kind, so a bare VARIANT value of it is refused
    // here.
    if (!element || element->kind == ValueKind::variant) return std::nullopt;
    return element->kind;
}

} // namespace kora::com::detail
