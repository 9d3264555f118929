/*
 * Checks the SAFEARRAY layer on one-dimensional arrays: bounds for any lower bound and count,
 * refused shapes and element types, index checks, and lock counting. It also checks that elements
 * are copied on put and get, that BSTR and object elements are freed or released, and that copy
 * and destroy handle nested arrays. makeStringArray is checked last, as the VT_ARRAY | VT_VARIANT
 * list of BSTRs that list results use.
 */
#include "com/SafeArray.h"

#include <limits>

#include <gtest/gtest.h>

#include "CountingObject.h"

namespace kora::com {
namespace {

using test::CountingObject;

TEST(SafeArray, boundsFollowTheLowerBoundAndCount) {
    // Pairs of lower bound and count, with two empty arrays.
    const std::pair<LONG, ULONG> cases[] = {{0, 3}, {5, 2}, {-4, 9}, {0, 0}, {1, 0}};
    for (const auto& [lower, count] : cases) {
        SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, lower, count));
        ASSERT_TRUE(array);
        LONG lbound = 99, ubound = 99;
        EXPECT_EQ(SafeArrayGetLBound(array.get(), 1, &lbound), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, &ubound), S_OK);
        EXPECT_EQ(lbound, lower);
        // {5, 2} gives 6, {0, 0} gives -1, and {1, 0} gives 0.
        EXPECT_EQ(ubound, lower + static_cast<LONG>(count) - 1) << "an empty array ends before it starts";
        EXPECT_EQ(SafeArrayGetDim(array.get()), 1u);
        EXPECT_EQ(SafeArrayGetElemsize(array.get()), sizeof(VARIANT));
        // Dimensions are numbered from 1 and only one exists, so both 2 and 0 are out of range.
        EXPECT_EQ(SafeArrayGetLBound(array.get(), 2, &lbound), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetUBound(array.get(), 0, &ubound), DISP_E_BADINDEX);
    }
    // Four elements starting at index 1.
    const SAFEARRAYBOUND bound{4, 1};
    SafeArrayPtr created(SafeArrayCreate(VT_VARIANT, 1, &bound));
    ASSERT_TRUE(created);
    VARTYPE vt = VT_EMPTY;
    EXPECT_EQ(SafeArrayGetVartype(created.get(), &vt), S_OK);
    EXPECT_EQ(vt, VT_VARIANT);
    // A VT_VARIANT array also carries FADF_VARIANT in its feature flags.
    EXPECT_EQ(created->fFeatures & FADF_VARIANT, FADF_VARIANT);
}

TEST(SafeArray, refusesShapesAndTypesItCannotHold) {
    // Only one dimension is supported, so a two-dimensional request fails as well as zero
    // dimensions.
    const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 0, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 1, nullptr), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_DECIMAL, 0, 1), nullptr);
    EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
    // The upper bound is LONG max + 2 - 1, which overflows LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, std::numeric_limits<LONG>::max(), 2), nullptr)
        << "the upper bound would not fit a LONG";
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, indicesOutsideTheBoundsGiveBadIndex) {
    SafeArrayPtr array(SafeArrayCreateVector(VT_I4, 10, 3));
    // 9 and 13 sit just outside the bounds 10..12, and the LONG extremes test overflow in the
    // index arithmetic.
    const LONG outside[] = {9, 13, 0, -1, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()};
    for (const LONG index : outside) {
        LONG value = 1;
        void* element = nullptr;
        EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayGetElement(array.get(), &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayPtrOfIndex(array.get(), &index, &element), DISP_E_BADINDEX) << index;
    }
    for (LONG index = 10; index <= 12; ++index) {
        LONG value = index * 2;
        EXPECT_EQ(SafeArrayPutElement(array.get(), &index, &value), S_OK);
    }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array.get(), reinterpret_cast<void**>(&data)), S_OK);
    // data[0] is index 10, written as 20; data[2] is index 12, written as 24.
    EXPECT_EQ(data[0], 20);
    EXPECT_EQ(data[2], 24);
    EXPECT_EQ(SafeArrayUnaccessData(array.get()), S_OK);
    // AccessData and UnaccessData keep a lock count, so one access allows only one unaccess.
    EXPECT_EQ(SafeArrayUnaccessData(array.get()), E_UNEXPECTED) << "not locked any more";
}

TEST(SafeArray, putCopiesTheVariantAndGetReturnsACopy) {
    SafeArrayPtr array(SafeArrayCreateVector(VT_VARIANT, 0, 2));
    const LONG first = 0;
    {
        Variant value = Variant::fromUtf8("original");
        ASSERT_EQ(SafeArrayPutElement(array.get(), &first, value.get()), S_OK);
        // value (and its BSTR) is freed here; the element must not share it.
    }
    // GetElement writes into got without clearing it, so it must start initialised.
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(SafeArrayGetElement(array.get(), &first, &got), S_OK);
    ASSERT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(bstrView(got.bstrVal), u"original");
    got.bstrVal[0] = u'O'; // changing the copy leaves the element alone
    EXPECT_EQ(VariantClear(&got), S_OK);

    void* element = nullptr;
    ASSERT_EQ(SafeArrayPtrOfIndex(array.get(), &first, &element), S_OK);
    // The element still reads "original", so the copy changed above did not share its string.
    EXPECT_EQ(bstrView(static_cast<VARIANT*>(element)->bstrVal), u"original");

    // Putting over an element frees the old contents, also when it is the element itself.
    ASSERT_EQ(SafeArrayPutElement(array.get(), &first, element), S_OK);
    Variant number = Variant::fromInt32(5);
    ASSERT_EQ(SafeArrayPutElement(array.get(), &first, number.get()), S_OK);
    EXPECT_EQ(static_cast<VARIANT*>(array->pvData)[0].vt, VT_I4);
}

// For VT_BSTR the put takes the BSTR itself and for VT_UNKNOWN the IUnknown pointer, not a
// VARIANT.
TEST(SafeArray, bstrAndObjectElementsAreCopiedAndReleased) {
    SafeArrayPtr texts(SafeArrayCreateVector(VT_BSTR, 1, 2));
    const LONG index = 2;
    BStr text(u"pem");
    ASSERT_EQ(SafeArrayPutElement(texts.get(), &index, text.get()), S_OK);
    text.reset();
    BStr got;
    ASSERT_EQ(SafeArrayGetElement(texts.get(), &index, got.put()), S_OK);
    EXPECT_EQ(got.view(), u"pem");
    ASSERT_EQ(SafeArrayPutElement(texts.get(), &index, nullptr), S_OK) << "a null BSTR is a valid element";

    CountingObject object;
    SafeArrayPtr objects(SafeArrayCreateVector(VT_UNKNOWN, 0, 3));
    const LONG slot = 1;
    ASSERT_EQ(SafeArrayPutElement(objects.get(), &slot, static_cast<IUnknown*>(&object)), S_OK);
    // The array added its own reference to the object's starting one.
    EXPECT_EQ(object.references(), 2u);
    IUnknown* out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects.get(), &slot, &out), S_OK);
    EXPECT_EQ(out, &object);
    // Get adds one more reference for the caller; Release below takes it back to 2.
    EXPECT_EQ(object.references(), 3u);
    out->Release();
    objects.reset();
    EXPECT_EQ(object.references(), 1u) << "destroying the array released its element";
}

// Elements are written straight into pvData, so destroying the array has to free them, including
// the nested array.
TEST(SafeArray, destroyFreesEveryElementButNotWhileLocked) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
    auto* elements = static_cast<VARIANT*>(array->pvData);
    elements[0].vt = VT_BSTR;
    elements[0].bstrVal = SysAllocString(u"one");
    elements[1].vt = VT_ARRAY | VT_BSTR;
    elements[1].parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    static_cast<BSTR*>(elements[1].parray->pvData)[0] = SysAllocString(u"nested");
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    // The refused destroy leaves the array intact, so it can be unlocked and destroyed after.
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK); // the sanitizer build proves nothing leaks
}

TEST(SafeArray, copyMakesIndependentElements) {
    Variant list;
    const std::u16string texts[] = {u"first", u"second"};
    ASSERT_EQ(makeStringArray(texts, list.put()), S_OK);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(list->parray, &copy), S_OK);
    // The copy is owned here; clearing list then frees the source, and the copy must still read.
    SafeArrayPtr owned(copy);
    list = Variant();
    LONG lbound = -1, ubound = -1;
    EXPECT_EQ(SafeArrayGetLBound(copy, 1, &lbound), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(copy, 1, &ubound), S_OK);
    EXPECT_EQ(lbound, 0);
    EXPECT_EQ(ubound, 1);
    EXPECT_EQ(bstrView(static_cast<VARIANT*>(copy->pvData)[1].bstrVal), u"second");
}

TEST(SafeArray, stringArrayHasTheShapeOfAListResult) {
    // makeStringArray clears what the output held before, here an I4.
    Variant list = Variant::fromInt32(3); // cleared first
    const std::u16string texts[] = {u"a", u"", u"c"};
    ASSERT_EQ(makeStringArray(texts, list.put()), S_OK);
    ASSERT_EQ(list.type(), VT_ARRAY | VT_VARIANT);
    LONG lbound = -1, ubound = -1;
    ASSERT_EQ(SafeArrayGetLBound(list->parray, 1, &lbound), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(list->parray, 1, &ubound), S_OK);
    std::u16string joined;
    for (LONG i = lbound; i <= ubound; ++i) {
        Variant element;
        ASSERT_EQ(SafeArrayGetElement(list->parray, &i, element.put()), S_OK);
        ASSERT_EQ(element.type(), VT_BSTR);
        joined += std::u16string(bstrView(element->bstrVal)) + u";";
    }
    // The empty string stays as its own empty element.
    EXPECT_EQ(joined, u"a;;c;");

    Variant empty;
    // An empty list still produces an array, with upper bound -1.
    ASSERT_EQ(makeStringArray({}, empty.put()), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(empty->parray, 1, &ubound), S_OK);
    EXPECT_EQ(ubound, -1);
    EXPECT_EQ(makeStringArray(texts, nullptr), E_POINTER);
}

} // namespace
} // namespace kora::com
