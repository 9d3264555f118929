#pragma once
// The contract of the test server library (com_test_server): one class with a dual
// interface, made the way the component makes its own, so the runtime tests exercise
// CoCreateInstance, early-bound calls through the interface's slots and IDispatch::Invoke.
#include "com/Com.h"

namespace kora::com::test {

inline constexpr CLSID CLSID_TestCalculator{
    0x6F1C2B7A, 0x3D4E, 0x4A5B, {0x9C, 0x8D, 0x7E, 0x6F, 0x5A, 0x4B, 0x3C, 0x2D}};
inline constexpr IID IID_ITestCalculator{
    0x0B8E4D21, 0x6A7C, 0x4E3F, {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18}};
inline constexpr GUID LIBID_TestCalculator{
    0x2C3D4E5F, 0x1A2B, 0x4C5D, {0x8E, 0x9F, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
inline constexpr const char* kTestProgId = "KoraTest.Calculator.1";
inline constexpr const char* kTestVersionIndependentProgId = "KoraTest.Calculator";

// DISPIDs of the methods, in slot order.
inline constexpr DISPID kDispIdAdd = 1;
inline constexpr DISPID kDispIdGreet = 2;
inline constexpr DISPID kDispIdListNames = 3;

class ITestCalculator : public IDispatch {
  public:
    // Slot 7: *sum = a + b.
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
    // Slot 8: *greeting = "Hello, " + name + "!" (a null name reads as empty).
    virtual HRESULT Greet(BSTR name, BSTR* greeting) = 0;
    // Slot 9: VT_ARRAY | VT_VARIANT of `count` BSTRs "name0", "name1", ...;
    // E_INVALIDARG for a negative count.
    virtual HRESULT ListNames(LONG count, VARIANT* names) = 0;

  protected:
    ITestCalculator() = default;
    ITestCalculator(const ITestCalculator&) = default;
    ITestCalculator& operator=(const ITestCalculator&) = default;
    ~ITestCalculator() = default;
};

// Exported by the test server besides the COM entry points: the number of calculator
// objects alive in that copy of the library (to prove Release frees them).
using LiveObjectsFunction = int (*)();
inline constexpr const char* kLiveObjectsSymbol = "TestServer_liveObjects";

} // namespace kora::com::test
