// The virtual-function order of the interfaces is their slot order: a caller built
// against the headers and a server built against them agree only if every method sits in
// the slot the interface's definition gives it.
#include "com/Interfaces.h"

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "TestServer.h"

namespace kora::com {
namespace {

// The slot of a virtual member function. In the Itanium C++ ABI (GCC and Clang on Linux) a
// pointer to a virtual member holds 1 + the byte offset of its slot in the table.
template <class Member> std::ptrdiff_t slotOf(Member member) {
    static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    std::memcpy(words, &member, sizeof words);
    EXPECT_EQ(words[0] % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
    return (words[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(InterfaceLayout, baseInterfacesUseTheWindowsSlots) {
    EXPECT_EQ(slotOf(&IUnknown::QueryInterface), 0);
    EXPECT_EQ(slotOf(&IUnknown::AddRef), 1);
    EXPECT_EQ(slotOf(&IUnknown::Release), 2);
    EXPECT_EQ(slotOf(&IDispatch::GetTypeInfoCount), 3);
    EXPECT_EQ(slotOf(&IDispatch::GetTypeInfo), 4);
    EXPECT_EQ(slotOf(&IDispatch::GetIDsOfNames), 5);
    EXPECT_EQ(slotOf(&IDispatch::Invoke), 6);
    EXPECT_EQ(slotOf(&IClassFactory::CreateInstance), 3);
    EXPECT_EQ(slotOf(&IClassFactory::LockServer), 4);
}

TEST(InterfaceLayout, dualInterfaceMethodsFollowIDispatch) {
    EXPECT_EQ(slotOf(&test::ITestCalculator::Add), 7);
    EXPECT_EQ(slotOf(&test::ITestCalculator::Greet), 8);
    EXPECT_EQ(slotOf(&test::ITestCalculator::ListNames), 9);
}

TEST(InterfaceLayout, dataStructuresHaveTheWindowsShape) {
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_EQ(sizeof(VARIANT_BOOL), 2u);
    EXPECT_EQ(sizeof(LONG), 4u) << "LONG is 32 bits as on Windows, not a Linux long";
    EXPECT_EQ(sizeof(OLECHAR), 2u);
}

} // namespace
} // namespace kora::com
