// A small in-process server for the COM runtime tests: one creatable class with a dual
// interface, a class factory, and self-registration into the class registry.
#include "TestServer.h"

#include <array>
#include <atomic>
#include <new>
#include <string>

#include <dlfcn.h>

#include "com/Server.h"

using namespace kora::com;
using namespace kora::com::test;

namespace {

// Count of Calculator objects alive in this copy of the library. The constructor raises it and the
// destructor lowers it; DllCanUnloadNow and TestServer_liveObjects read it.
std::atomic<int> liveObjects{0};

// Sizes must match first. Only A–Z are folded to lower case, so "add" matches "Add", but any other
// character, non-ASCII letters included, must match exactly.
bool equalsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char16_t c) {
            return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

struct MethodName {
    std::u16string_view name;
    DISPID id;
    UINT argumentCount;
};
// GetIDsOfNames uses this table to map a name to its DISPID. Invoke uses it to map a DISPID back
// to its required argument count.
constexpr std::array<MethodName, 3> kMethods{{
    {u"Add", kDispIdAdd, 2},
    {u"Greet", kDispIdGreet, 1},
    {u"ListNames", kDispIdListNames, 1},
}};

class Calculator final : public ITestCalculator {
  public:
    Calculator() { ++liveObjects; }
    ~Calculator() { --liveObjects; }
    Calculator(const Calculator&) = delete;
    Calculator& operator=(const Calculator&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_ITestCalculator) {
            *object = static_cast<ITestCalculator*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** typeInfo) override {
        if (typeInfo != nullptr) *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    // Only names[0], the member name, is looked up. Every later entry is a parameter name and
    // always stays DISPID_UNKNOWN. So with count above 1 the result is DISP_E_UNKNOWNNAME, yet
    // dispIds[0] is still filled when the member is known.
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* dispIds) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        if (names == nullptr || dispIds == nullptr) return E_POINTER;
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            dispIds[i] = DISPID_UNKNOWN;
            if (i == 0) {
                for (const auto& method : kMethods)
                    if (equalsIgnoringAsciiCase(names[0], method.name)) dispIds[0] = method.id;
            }
            if (dispIds[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME; // parameter names are not known
        }
        return hr;
    }
    HRESULT Invoke(DISPID dispId, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, UINT* argErr) override {
        if (iid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
        // Calls without DISPATCH_METHOD, such as property gets or puts alone, are treated as
        // unknown members.
        if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
        const MethodName* method = nullptr;
        for (const auto& candidate : kMethods)
            if (candidate.id == dispId) method = &candidate;
        if (method == nullptr) return DISP_E_MEMBERNOTFOUND;
        // The argument count must match the table exactly, and a null params is reported as a bad
        // count.
        if (params == nullptr || params->cArgs != method->argumentCount) return DISP_E_BADPARAMCOUNT;
        if (params->cNamedArgs != 0) return DISP_E_PARAMNOTFOUND;

        // Arguments arrive last first: argument i is rgvarg[cArgs - 1 - i].
        Variant converted[2];
        // converted holds two slots, which is the largest argumentCount in kMethods. Greet needs a
        // BSTR and the others need I4. For Add(3, 4), rgvarg[1] holds 3 and becomes converted[0].
        // On failure argErr gets the rgvarg index, not the argument position.
        for (UINT i = 0; i < params->cArgs; ++i) {
            const VARTYPE wanted = method->id == kDispIdGreet ? VT_BSTR : VT_I4;
            const HRESULT hr =
                VariantChangeType(converted[i].put(), &params->rgvarg[params->cArgs - 1 - i], 0, wanted);
            if (FAILED(hr)) {
                if (argErr != nullptr) *argErr = params->cArgs - 1 - i;
                return DISP_E_TYPEMISMATCH;
            }
        }
        Variant answer;
        HRESULT hr = S_OK;
        switch (method->id) {
        case kDispIdAdd: {
            LONG sum = 0;
            hr = Add(converted[0]->lVal, converted[1]->lVal, &sum);
            if (SUCCEEDED(hr)) answer = Variant::fromInt32(sum);
            break;
        }
        case kDispIdGreet: {
            BStr greeting;
            hr = Greet(converted[0]->bstrVal, greeting.put());
            if (SUCCEEDED(hr)) answer = Variant::fromBstr(std::move(greeting));
            break;
        }
        default:
            // Only ListNames reaches the default case, because the DISPID was already found in
            // kMethods.
            hr = ListNames(converted[0]->lVal, answer.put());
            break;
        }
        // The answer moves into the caller's VARIANT only on success. A null result simply drops
        // it.
        if (SUCCEEDED(hr) && result != nullptr) answer.releaseInto(result);
        return hr;
    }

    HRESULT Add(LONG a, LONG b, LONG* sum) override {
        if (sum == nullptr) return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Greet(BSTR name, BSTR* greeting) override {
        if (greeting == nullptr) return E_POINTER;
        try {
            // Any exception from building the string is turned into E_OUTOFMEMORY, as is a null
            // result from SysAllocStringLen.
            const std::u16string text = u"Hello, " + std::u16string(bstrView(name)) + u"!";
            *greeting = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            return *greeting == nullptr ? E_OUTOFMEMORY : S_OK;
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT ListNames(LONG count, VARIANT* names) override {
        if (names == nullptr) return E_POINTER;
        if (count < 0) return E_INVALIDARG;
        try {
            std::vector<std::u16string> texts;
            for (LONG i = 0; i < count; ++i) {
                // Builds "name0" through "name<count-1>" as ASCII and widens each char. A count of
                // 0 passes an empty list to makeStringArray.
                const std::string text = "name" + std::to_string(i);
                texts.emplace_back(text.begin(), text.end());
            }
            return makeStringArray(texts, names);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    // Starts at 1, so the creator holds the first reference. CreateInstance gives it up right
    // after QueryInterface.
    std::atomic<ULONG> references_{1};
};

class CalculatorFactory final : public IClassFactory {
  public:
    // Hands out the same static object without AddRef, in keeping with the fixed counts below.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // One static factory for the library's lifetime: counting is not needed.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* calculator = new (std::nothrow) Calculator;
        if (calculator == nullptr) return E_OUTOFMEMORY;
        // On success QueryInterface adds a reference (1 to 2), and Release leaves 1 owned by the
        // caller. On an unknown iid Release drops 1 to 0 and deletes the object, so E_NOINTERFACE
        // leaks nothing.
        const HRESULT hr = calculator->QueryInterface(iid, object);
        calculator->Release();
        return hr;
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// The single factory object that DllGetClassObject hands out.
CalculatorFactory factory;

// dladdr on a function exported from this library yields the path of the loaded library file. It
// returns an empty string when the lookup fails.
std::string ownPath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return info.dli_fname;
}

} // namespace

// Only CLSID_TestCalculator is served. For any other CLSID, object is left null.
extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (clsid != CLSID_TestCalculator) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

// Registers the class under this library's own path. Any failure or exception from registration is
// reported as SELFREG_E_CLASS.
extern "C" HRESULT DllRegisterServer() {
    try {
        ComClassEntry entry;
        entry.clsid = CLSID_TestCalculator;
        entry.library = ownPath();
        entry.progId = kTestProgId;
        entry.versionIndependentProgId = kTestVersionIndependentProgId;
        entry.threadingModel = "Apartment";
        entry.typeLib = LIBID_TestCalculator;
        entry.typeLibVersion = "1.0";
        return SUCCEEDED(registerComClass(entry)) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

extern "C" HRESULT DllUnregisterServer() {
    try {
        return SUCCEEDED(unregisterComClass(CLSID_TestCalculator)) ? S_OK : SELFREG_E_CLASS;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

// The library may unload only while no calculator objects are alive.
extern "C" HRESULT DllCanUnloadNow() {
    return liveObjects == 0 ? S_OK : S_FALSE;
}

// An extra export under kLiveObjectsSymbol that lets tests check that Release freed each object.
extern "C" int TestServer_liveObjects() {
    return liveObjects;
}
