/*
 * Checks Variant and the VARIANT functions on values that own memory. It checks that clearing
 * frees every level of a nested tree and releases object references, that copying is deep, and
 * that borrowed by-reference values are neither copied nor freed. It also checks which types are
 * refused, the owner helpers, and VariantChangeType across numbers, text and booleans. makeTree
 * builds its tree by writing into pvData directly, and CountingObject's reference count shows each
 * AddRef and Release made by the code under test.
 */
#include "com/Variant.h"

#include "com/SafeArray.h"

#include <gtest/gtest.h>

#include "CountingObject.h"

namespace kora::com {
namespace {

using test::CountingObject;

// VT_ARRAY | VT_BSTR holding the texts.
SAFEARRAY* bstrArray(std::initializer_list<std::u16string_view> texts) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(texts.size()));
    LONG index = 0;
    for (const auto text : texts) {
        // The put copies the text, so owned can free its own BSTR at the end of each round.
        BStr owned(text);
        EXPECT_EQ(SafeArrayPutElement(array, &index, owned.get()), S_OK);
        ++index;
    }
    // The caller owns the array and every string in it.
    return array;
}

// A VARIANT tree: VT_ARRAY | VT_VARIANT of { BSTR, I4, array of BSTRs, the object,
// a nested VT_ARRAY | VT_VARIANT of { BSTR, the object } }. It holds two references to
// the object and owns everything else in it.
void makeTree(VARIANT* out, CountingObject& object) {
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, 5);
    auto* elements = static_cast<VARIANT*>(outer->pvData);
    elements[0].vt = VT_BSTR;
    elements[0].bstrVal = SysAllocString(u"certificate");
    elements[1].vt = VT_I4;
    elements[1].lVal = 7;
    elements[2].vt = VT_ARRAY | VT_BSTR;
    elements[2].parray = bstrArray({u"a", u"b"});
    // Added here because clearing the tree releases each VT_UNKNOWN element once.
    object.AddRef();
    elements[3].vt = VT_UNKNOWN;
    elements[3].punkVal = &object;
    SAFEARRAY* nested = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    auto* nestedElements = static_cast<VARIANT*>(nested->pvData);
    nestedElements[0].vt = VT_BSTR;
    nestedElements[0].bstrVal = SysAllocString(u"deep");
    object.AddRef();
    nestedElements[1].vt = VT_UNKNOWN;
    nestedElements[1].punkVal = &object;
    elements[4].vt = VT_ARRAY | VT_VARIANT;
    elements[4].parray = nested;
    VariantInit(out);
    out->vt = VT_ARRAY | VT_VARIANT;
    out->parray = outer;
}

// Returns a pointer into the array's storage, not a copy; it stays valid only while that array
// lives.
VARIANT* elementOf(const VARIANT& array, LONG index) {
    void* element = nullptr;
    EXPECT_EQ(SafeArrayPtrOfIndex(array.parray, &index, &element), S_OK);
    return static_cast<VARIANT*>(element);
}

TEST(Variant, clearFreesEveryLevelOfATreeAndReleasesObjects) {
    CountingObject object;
    VARIANT tree;
    makeTree(&tree, object);
    // The object starts with 1 reference, and the tree adds 2.
    EXPECT_EQ(object.references(), 3u);
    EXPECT_EQ(VariantClear(&tree), S_OK); // the sanitizer build proves no string leaks
    EXPECT_EQ(tree.vt, VT_EMPTY);
    EXPECT_EQ(object.references(), 1u) << "released at the top and in the nested array";
    EXPECT_EQ(VariantClear(&tree), S_OK) << "clearing twice is harmless";
}

TEST(Variant, copyIsDeepAndIndependentOfTheSource) {
    CountingObject object;
    Variant source;
    makeTree(source.put(), object);
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.put(), source.get()), S_OK);
    // Trace: 3 before the copy, plus 2 taken by the copy's two object elements, gives 5.
    EXPECT_EQ(object.references(), 5u) << "the copy holds references of its own";
    ASSERT_EQ(copy.type(), VT_ARRAY | VT_VARIANT);
    EXPECT_NE(copy->parray, source->parray);
    EXPECT_NE(elementOf(*copy, 0)->bstrVal, elementOf(*source, 0)->bstrVal);

    // Freeing the source gives back its 2 references, leaving 3.
    source = Variant(); // frees the source tree
    EXPECT_EQ(object.references(), 3u);
    EXPECT_EQ(bstrView(elementOf(*copy, 0)->bstrVal), u"certificate");
    EXPECT_EQ(elementOf(*copy, 1)->lVal, 7);
    const VARIANT* nested = elementOf(*copy, 4);
    EXPECT_EQ(bstrView(elementOf(*nested, 0)->bstrVal), u"deep");
    BSTR second = nullptr;
    const LONG index = 1;
    // GetElement on a VT_BSTR array returns a fresh copy, which the test frees below.
    ASSERT_EQ(SafeArrayGetElement(elementOf(*copy, 2)->parray, &index, &second), S_OK);
    EXPECT_EQ(bstrView(second), u"b");
    SysFreeString(second);
    copy = Variant();
    EXPECT_EQ(object.references(), 1u);
}

// A VT_BYREF copy keeps the same pointer, and clearing either VARIANT leaves the pointee alone.
TEST(Variant, borrowedValuesAreNeitherCopiedNorFreed) {
    BStr text(u"borrowed");
    BSTR held = text.get();
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_BSTR;
    byRef.pbstrVal = &held;
    Variant copy;
    ASSERT_EQ(VariantCopy(copy.put(), &byRef), S_OK);
    EXPECT_EQ(copy->pbstrVal, &held);
    EXPECT_EQ(VariantClear(&byRef), S_OK);
    copy = Variant();
    EXPECT_EQ(text.view(), u"borrowed") << "still alive: the VARIANTs only borrowed it";
}

TEST(Variant, unknownTypesAndLockedArraysAreRefused) {
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = VT_DECIMAL;
    // The refused clear leaves the VARIANT unchanged.
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(odd.vt, VT_DECIMAL) << "left as it was";
    Variant target;
    EXPECT_EQ(VariantCopy(target.put(), &odd), DISP_E_BADVARTYPE);
    odd.vt = 0x1000 | VT_I4; // a flag this layer does not know
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);

    Variant list;
    const std::u16string texts[] = {u"x"};
    ASSERT_EQ(makeStringArray(texts, list.put()), S_OK);
    void* data = nullptr;
    // AccessData locks the array, so clearing the list is refused until it is unaccessed. The
    // unaccess is also needed so that list's destructor can free it.
    ASSERT_EQ(SafeArrayAccessData(list->parray, &data), S_OK);
    EXPECT_EQ(VariantClear(list.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(list.type(), VT_ARRAY | VT_VARIANT);
    ASSERT_EQ(SafeArrayUnaccessData(list->parray), S_OK);
}

TEST(Variant, ownerHelpersMakeTheUsualValues) {
    EXPECT_EQ(Variant::fromInt32(-5)->lVal, -5);
    EXPECT_EQ(Variant::fromBool(true)->boolVal, VARIANT_TRUE);
    EXPECT_EQ(Variant::fromBool(false)->boolVal, VARIANT_FALSE);
    const Variant text = Variant::fromUtf8("\xE5\x8F\xB0");
    ASSERT_EQ(text.type(), VT_BSTR);
    EXPECT_EQ(bstrView(text->bstrVal), u"\u53F0");
    // Invalid UTF-8 gives an empty Variant instead of a string.
    EXPECT_EQ(Variant::fromUtf8("\xFF").type(), VT_EMPTY);
    // VT_ERROR holding DISP_E_PARAMNOTFOUND is the IDispatch form for an omitted optional
    // argument.
    const Variant missing = Variant::missingArgument();
    EXPECT_EQ(missing.type(), VT_ERROR);
    EXPECT_EQ(missing->scode, DISP_E_PARAMNOTFOUND);

    Variant moved = Variant::fromUtf8("x");
    VARIANT raw;
    VariantInit(&raw);
    // releaseInto moves ownership out and leaves the source empty; adopt takes it back and empties
    // raw.
    moved.releaseInto(&raw);
    EXPECT_EQ(moved.type(), VT_EMPTY);
    Variant adopted = Variant::adopt(raw);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(bstrView(adopted->bstrVal), u"x");
}

struct ChangeCase {
    Variant source;
    VARTYPE target;
    USHORT flags;
    HRESULT expected;
    std::u16string text; // the result for VT_BSTR
    LONGLONG number;     // the result for the others (VT_BOOL as -1/0)
};

// Reads the union member that matches vt. VT_BOOL yields -1 or 0, and any other type yields a
// fixed value that no case expects.
LONGLONG numberIn(const VARIANT& value) {
    switch (value.vt) {
    case VT_I4:
        return value.lVal;
    case VT_INT:
        return value.intVal;
    case VT_I2:
        return value.iVal;
    case VT_UI1:
        return value.bVal;
    case VT_I8:
        return value.llVal;
    case VT_BOOL:
        return value.boolVal;
    default:
        return 0x7EADBEEF;
    }
}

// Writes all 64 bits, so typed(VT_UI8, -1) holds the largest unsigned 64-bit value.
Variant typed(VARTYPE vt, LONGLONG bits) {
    VARIANT value;
    VariantInit(&value);
    value.vt = vt;
    value.llVal = bits;
    return Variant::adopt(value);
}

TEST(Variant, changeTypeConvertsBetweenNumbersTextAndBooleans) {
    // Examples: "2147483648" is one above LONG max, 300 exceeds VT_UI1's 255, and -40000 is below
    // VT_I2's -32768, so all three overflow. "2" is nonzero, so it converts to VARIANT_TRUE.
    ChangeCase cases[] = {
        {Variant::fromInt32(-42), VT_BSTR, 0, S_OK, u"-42", 0},
        {typed(VT_INT, 2147483647), VT_BSTR, 0, S_OK, u"2147483647", 0},
        {typed(VT_UI8, -1), VT_BSTR, 0, S_OK, u"18446744073709551615", 0},
        {Variant::fromBool(true), VT_BSTR, 0, S_OK, u"-1", 0},
        {Variant::fromBool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, u"True", 0},
        {Variant::fromBool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, u"False", 0},
        {Variant(), VT_BSTR, 0, S_OK, u"", 0},
        {Variant::fromUtf8(" 123 "), VT_I4, 0, S_OK, u"", 123},
        {Variant::fromUtf8("-2147483648"), VT_INT, 0, S_OK, u"", -2147483648LL},
        {Variant::fromUtf8("2147483648"), VT_I4, 0, DISP_E_OVERFLOW, u"", 0},
        {Variant::fromUtf8("99999999999999999999999"), VT_I8, 0, DISP_E_OVERFLOW, u"", 0},
        {Variant::fromUtf8("12a"), VT_I4, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {Variant::fromUtf8(""), VT_I4, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {Variant::fromUtf8("-"), VT_I4, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {Variant::fromInt32(300), VT_UI1, 0, DISP_E_OVERFLOW, u"", 0},
        {Variant::fromInt32(-40000), VT_I2, 0, DISP_E_OVERFLOW, u"", 0},
        {Variant::fromBool(true), VT_I4, 0, S_OK, u"", -1},
        {Variant::fromUtf8("TRUE"), VT_BOOL, 0, S_OK, u"", VARIANT_TRUE},
        {Variant::fromUtf8("false"), VT_BOOL, 0, S_OK, u"", VARIANT_FALSE},
        {Variant::fromUtf8("2"), VT_BOOL, 0, S_OK, u"", VARIANT_TRUE},
        {Variant::fromInt32(0), VT_BOOL, 0, S_OK, u"", VARIANT_FALSE},
        {typed(VT_NULL, 0), VT_BSTR, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {typed(VT_R8, 0), VT_I4, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {Variant::fromInt32(1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, u"", 0},
        {typed(VT_DECIMAL, 0), VT_I4, 0, DISP_E_BADVARTYPE, u"", 0},
    };
    int row = 0;
    for (auto& c : cases) {
        // Tags each failure with the index of its case.
        SCOPED_TRACE(row++);
        // Starting as a BSTR lets a failed conversion be seen leaving dest untouched.
        Variant result = Variant::fromUtf8("untouched");
        EXPECT_EQ(VariantChangeType(result.get(), c.source.get(), c.flags, c.target), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(bstrView(result->bstrVal), u"untouched") << "a failure leaves dest alone";
            continue;
        }
        ASSERT_EQ(result.type(), c.target);
        if (c.target == VT_BSTR)
            EXPECT_EQ(bstrView(result->bstrVal), c.text);
        else
            EXPECT_EQ(numberIn(*result), c.number);
    }
}

TEST(Variant, changeTypeInPlaceReplacesTheSource) {
    Variant value = Variant::fromUtf8("17");
    // With dest and source the same, the old BSTR is replaced by the converted value.
    ASSERT_EQ(VariantChangeType(value.get(), value.get(), 0, VT_I4), S_OK);
    EXPECT_EQ(value.type(), VT_I4);
    EXPECT_EQ(value->lVal, 17);
    ASSERT_EQ(VariantChangeType(value.get(), value.get(), 0, VT_BSTR), S_OK);
    EXPECT_EQ(bstrView(value->bstrVal), u"17");
}

} // namespace
} // namespace kora::com
