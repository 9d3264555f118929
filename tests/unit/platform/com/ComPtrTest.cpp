/*
 * Tests ComPtr's reference counting against CountingObject: construction and copying add a
 * reference, moving transfers it, put() and scope exit release, adopt takes over a reference
 * already held, and detach hands one back. It also checks as(), which queries another interface
 * and reports the result code.
 */
#include "com/ComPtr.h"

#include <gtest/gtest.h>

#include "CountingObject.h"

namespace kora::com {
namespace {

using test::CountingObject;

TEST(ComPtr, holdsExactlyOneReferencePerOwner) {
    CountingObject object; // starts with the test's own reference
    {
        ComPtr<IUnknown> shared(&object);
        EXPECT_EQ(object.references(), 2u);
        ComPtr<IUnknown> copy = shared;
        EXPECT_EQ(object.references(), 3u);
        // A move leaves the source empty and the count unchanged.
        ComPtr<IUnknown> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(object.references(), 3u);
        copy = moved; // copy-assign into an empty owner
        moved = std::move(copy);
        EXPECT_EQ(object.references(), 3u);
        moved = moved; // self-assignment keeps the reference
        EXPECT_EQ(object.references(), 3u);
        *moved.put() = nullptr; // put() releases what was held
        EXPECT_EQ(object.references(), 2u);
    }
    // Leaving the scope released the two references still held by shared and moved, which leaves
    // only the object's own.
    EXPECT_EQ(object.references(), 1u);

    object.AddRef(); // a reference handed to us, e.g. by a factory
    ComPtr<IUnknown> adopted = ComPtr<IUnknown>::adopt(&object);
    EXPECT_EQ(object.references(), 2u);
    // detach gives up ownership without a Release, so the caller must release the pointer itself.
    IUnknown* detached = adopted.detach();
    EXPECT_EQ(object.references(), 2u);
    detached->Release();
    EXPECT_EQ(object.references(), 1u);
}

TEST(ComPtr, asQueriesAnotherInterfaceAndReportsFailure) {
    CountingObject object;
    ComPtr<IUnknown> unknown(&object);
    HRESULT hr = E_FAIL;
    ComPtr<IUnknown> same = unknown.as<IUnknown>(IID_IUnknown, &hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(same.get(), &object);
    // as() adds a reference for its new owner: the object's own reference, plus unknown, plus
    // same, gives 3.
    EXPECT_EQ(object.references(), 3u);
    ComPtr<IDispatch> none = unknown.as<IDispatch>(IID_IDispatch, &hr);
    EXPECT_EQ(hr, E_NOINTERFACE);
    EXPECT_FALSE(none);
    // Querying through an empty ComPtr yields null with E_POINTER, without calling any object.
    EXPECT_EQ(ComPtr<IUnknown>().as<IDispatch>(IID_IDispatch, &hr), nullptr);
    EXPECT_EQ(hr, E_POINTER);
}

} // namespace
} // namespace kora::com
