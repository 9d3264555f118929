/*
 * Exercises the COM runtime against a test server library: per-thread apartment initialisation,
 * class registration, object creation and its failures, early-bound calls through interface slots,
 * late-bound calls through IDispatch, and self-registration with ProgIDs. The ComRuntime fixture
 * points the registry variable at a file in a temporary folder and initialises COM on the test's
 * thread. It also opens the server library itself, so the test can call its registration exports
 * and read its live-object count from the same loaded instance. The fixture's fields depend on
 * declaration order: the folder first, then the variable that points into it, then the library.
 */
#include "com/Runtime.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "TestServer.h"
#include "com/Com.h"
#include "com/Server.h"

namespace kora::com {
namespace {

using kora::test::ScopedEnv;
using kora::test::TempFolder;
using test::CLSID_TestCalculator;
using test::IID_ITestCalculator;
using test::ITestCalculator;
namespace fs = std::filesystem;

// No test registers this CLSID; the self-registration test also parses its braced text form back
// to it.
constexpr CLSID kUnknownClass{0xDEADBEEF, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// Runs the body on a fresh thread, whose COM state starts uninitialised.
template <class Body> void onFreshThread(Body body) {
    // Joining before returning keeps every expectation in the body inside the running test and
    // keeps the lambda's captures alive.
    std::thread(body).join();
}

// The server library opened by the test itself: the same instance CoCreateInstance loads
// from that path, so its exports (registration, live-object count) reach the same globals.
class ServerLibrary {
  public:
    // RTLD_NOW resolves every symbol at open time; a failed open leaves the handle null, which
    // loaded() reports.
    explicit ServerLibrary(const fs::path& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ServerLibrary() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    ServerLibrary(const ServerLibrary&) = delete;
    ServerLibrary& operator=(const ServerLibrary&) = delete;

    // The caller names the function type; dlsym's untyped address is only cast, not checked
    // against it.
    template <class Function> Function entry(const char* name) const {
        return reinterpret_cast<Function>(dlsym(handle_, name));
    }
    HRESULT registerServer() const { return entry<HRESULT (*)()>("DllRegisterServer")(); }
    HRESULT unregisterServer() const { return entry<HRESULT (*)()>("DllUnregisterServer")(); }
    int liveObjects() const { return entry<test::LiveObjectsFunction>(test::kLiveObjectsSymbol)(); }
    bool loaded() const { return handle_ != nullptr; }

  private:
    void* handle_;
};

// A registry of its own in a temporary folder, and COM initialised on the test's thread.
class ComRuntime : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }

    // Registers only a CLSID and a library path. Because ASSERT_EQ returns from this helper and
    // not from the test, callers go on after a failed registration.
    void registerClass(const CLSID& clsid, const std::string& library) {
        ComClassEntry entry;
        entry.clsid = clsid;
        entry.library = library;
        ASSERT_EQ(registerComClass(entry), S_OK);
    }

    TempFolder temp_;
    // Built after temp_ because it reads temp_'s path, so this member must stay declared below it.
    ScopedEnv registry_{"KORAVELTRA_COM_REGISTRY", (temp_ / "com-classes.reg").string()};
    ServerLibrary server_{KV_COM_TEST_SERVER};
};

// Trace: the first call gives S_OK (count 1), and the same model again gives S_FALSE (count 2).
// Another model gives RPC_E_CHANGED_MODE and is not counted, so the count ends at 2.
TEST(ComApartment, initialisationIsCountedPerThreadAndKeepsItsModel) {
    onFreshThread([] {
        EXPECT_EQ(currentApartment().initCount, 0);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(currentApartment().initCount, 2);
        onFreshThread(
            [] { EXPECT_EQ(currentApartment().initCount, 0) << "another thread is not initialised"; });
        CoUninitialize();
        CoUninitialize();
        CoUninitialize(); // one too many: ignored
        EXPECT_EQ(currentApartment().initCount, 0);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK)
            << "a new start may pick another model";
        EXPECT_EQ(currentApartment().model, COINIT_MULTITHREADED);
        CoUninitialize();
    });
}

// SetUp initialised only the test's thread; the new thread has never called CoInitialize.
TEST_F(ComRuntime, createInstanceNeedsAnInitialisedThread) {
    ASSERT_EQ(server_.registerServer(), S_OK);
    onFreshThread([] {
        // Set to a non-null value, so the check below proves that the failing call wrote null.
        void* object = &object;
        EXPECT_EQ(
            CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
            CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
    });
}

TEST_F(ComRuntime, createsAnObjectOfARegisteredServerAndCallsItThroughItsSlots) {
    ASSERT_TRUE(server_.loaded()) << dlerror();
    ASSERT_EQ(server_.registerServer(), S_OK);
    // The entry keeps the library path exactly as the server registered it.
    EXPECT_EQ(lookupComClass(CLSID_TestCalculator)->library, fs::path(KV_COM_TEST_SERVER).string());
    {
        // The adapter's order: CoCreateInstance for IUnknown, OleRun, then the dual interface.
        ComPtr<IUnknown> unknown;
        ASSERT_EQ(
            CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_ALL, IID_IUnknown, unknown.putVoid()),
            S_OK);
        EXPECT_EQ(OleRun(unknown.get()), S_OK);
        HRESULT hr = E_FAIL;
        ComPtr<ITestCalculator> calculator = unknown.as<ITestCalculator>(IID_ITestCalculator, &hr);
        ASSERT_EQ(hr, S_OK);
        // Only the calculator reference remains, and the count is still 1 because it counts
        // objects, not references.
        unknown.reset();
        EXPECT_EQ(server_.liveObjects(), 1);

        LONG sum = 0;
        EXPECT_EQ(calculator->Add(40, 2, &sum), S_OK);
        EXPECT_EQ(sum, 42);
        // A non-ASCII name checks that UTF-8 survives the round trip through a BSTR and back.
        BStr name = BStr::fromUtf8("\xE5\x8F\xB0");
        BStr greeting;
        EXPECT_EQ(calculator->Greet(name.get(), greeting.put()), S_OK);
        EXPECT_EQ(greeting.toUtf8(), "Hello, \xE5\x8F\xB0!");
        Variant names;
        EXPECT_EQ(calculator->ListNames(2, names.put()), S_OK);
        ASSERT_EQ(names.type(), VT_ARRAY | VT_VARIANT);
        Variant second;
        const LONG index = 1;
        // Index 1 is the second name because ListNames builds a zero-based array.
        ASSERT_EQ(SafeArrayGetElement(names->parray, &index, second.put()), S_OK);
        EXPECT_EQ(bstrView(second->bstrVal), u"name1");

        ComPtr<IDispatch> notAggregated;
        // A non-null outer unknown asks for aggregation, which this server refuses.
        ComPtr<IUnknown> outer(static_cast<IUnknown*>(calculator.get()));
        EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, outer.get(), CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   notAggregated.putVoid()),
                  CLASS_E_NOAGGREGATION);
        EXPECT_FALSE(notAggregated);
    }
    EXPECT_EQ(server_.liveObjects(), 0) << "the last Release freed the object";
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

// Covers name-to-DISPID lookup and Invoke with positional arguments, including a wrong argument
// count and an unknown member.
TEST_F(ComRuntime, lateBoundCallsGoThroughIDispatch) {
    ASSERT_EQ(server_.registerServer(), S_OK);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               dispatch.putVoid()),
              S_OK);
    // GetIDsOfNames takes non-const LPOLESTRs, so the names live in writable arrays. The lowercase
    // "greet" still resolves to Greet.
    OLECHAR greet[] = u"greet";
    LPOLESTR names[] = {greet};
    DISPID id = 0;
    ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    EXPECT_EQ(id, test::kDispIdGreet);
    OLECHAR unknown[] = u"Sign";
    names[0] = unknown;
    // On an unknown name, the call also writes DISPID_UNKNOWN into the id.
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // Add(5, "37"): arguments in reverse order; the text converts to a number.
    Variant arguments[2] = {Variant::fromUtf8("37"), Variant::fromInt32(5)};
    // These are shallow copies: the Variants in arguments still own the BSTR, so raw must never be
    // cleared.
    VARIANT raw[2] = {*arguments[0], *arguments[1]};
    // rgvarg holds the last argument first, so raw[1] (5) is the first parameter and raw[0] ("37")
    // the second; 5 + 37 gives 42.
    DISPPARAMS params{raw, nullptr, 2, 0};
    Variant result;
    EXPECT_EQ(dispatch->Invoke(test::kDispIdAdd, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               result.put(), nullptr, nullptr),
              S_OK);
    EXPECT_EQ(result.type(), VT_I4);
    EXPECT_EQ(result->lVal, 42);

    // With cArgs at 1, Invoke sees only one of Add's two arguments.
    params.cArgs = 1;
    EXPECT_EQ(dispatch->Invoke(test::kDispIdAdd, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                               result.put(), nullptr, nullptr),
              DISP_E_BADPARAMCOUNT);
    // 99 is a DISPID the server does not define, so member lookup fails before the count is
    // checked.
    EXPECT_EQ(dispatch->Invoke(99, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, result.put(),
                               nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
}

// Each row fails at a different stage: lookup in the registry, context filter, loading, entry
// point, or class factory.
TEST_F(ComRuntime, eachFailingStepOfCreationHasItsOwnResult) {
    ASSERT_EQ(server_.registerServer(), S_OK);
    std::ofstream(temp_ / "garbage.so") << "not a shared library";
    // Distinct throwaway CLSIDs, one for each broken registration below.
    const CLSID missingLibrary{0x1, 0, 0, {1}}, notALibrary{0x2, 0, 0, {2}}, noEntryPoint{0x3, 0, 0, {3}},
        wrongClass{0x4, 0, 0, {4}};
    registerClass(missingLibrary, (temp_ / "missing.so").string());
    registerClass(notALibrary, "garbage.so"); // relative to the registry's folder
    registerClass(noEntryPoint, KV_COM_TEST_NO_ENTRY);
    registerClass(wrongClass, KV_COM_TEST_SERVER); // the library does not implement it

    // The explained flag marks the loading failures, which must leave a message in
    // lastComLoadError.
    const struct {
        const char* what;
        CLSID clsid;
        DWORD context;
        HRESULT expected;
        bool explained;
    } cases[] = {
        {"unregistered class", kUnknownClass, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG, false},
        {"only out-of-process servers asked for", CLSID_TestCalculator, CLSCTX_LOCAL_SERVER,
         REGDB_E_CLASSNOTREG, false},
        {"library file missing", missingLibrary, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND, true},
        {"file is no shared library", notALibrary, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND, true},
        {"library without DllGetClassObject", noEntryPoint, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL, true},
        {"server without that class", wrongClass, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE, false},
    };
    for (const auto& c : cases) {
        // Set to its own address each round so every case can prove the output was nulled.
        void* object = &object;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &object), c.expected) << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
        if (c.explained) {
            EXPECT_FALSE(lastComLoadError().empty()) << c.what;
        }
    }
    // A null output pointer is rejected even for a class that would otherwise be created.
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalculator, &object),
        S_OK);
    // Releases the only reference, so the object is freed before the next call.
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &object),
        E_NOINTERFACE)
        << "the object itself has no such interface";
    // The class object, unlike the instance, does answer IClassFactory.
    EXPECT_EQ(
        CoGetClassObject(CLSID_TestCalculator, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
        S_OK);
    EXPECT_NE(object, nullptr);
    static_cast<IUnknown*>(object)->Release();
}

// A relative library path resolves against the registry's folder, and loading the copy gives
// separate globals from the library opened by the fixture.
TEST_F(ComRuntime, aCopyOfTheServerBesideTheRegistryIsAnInstanceOfItsOwn) {
    fs::copy_file(KV_COM_TEST_SERVER, temp_ / "TestServer.so");
    ComClassEntry entry;
    entry.clsid = CLSID_TestCalculator;
    entry.library = "TestServer.so"; // as an installation writes it: beside the registry
    ASSERT_EQ(registerComClass(entry), S_OK);

    ComPtr<ITestCalculator> calculator;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCalculator,
                               calculator.putVoid()),
              S_OK);
    // Opening the same path reaches the instance CoCreateInstance loaded, so its count sees the
    // calculator.
    const ServerLibrary copy(temp_ / "TestServer.so");
    EXPECT_EQ(copy.liveObjects(), 1);
    EXPECT_EQ(server_.liveObjects(), 0) << "the original library's globals are not the copy's";
    calculator.reset();
    EXPECT_EQ(copy.liveObjects(), 0);
}

// Registration stores the threading model and type library. ProgIDs resolve with or without a
// version suffix and in any letter case, and unregistering removes both the class and its ProgIDs.
TEST_F(ComRuntime, selfRegistrationWritesAndRemovesTheClassAndItsProgIds) {
    ASSERT_EQ(server_.registerServer(), S_OK);
    const auto entry = lookupComClass(CLSID_TestCalculator);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->threadingModel, "Apartment");
    EXPECT_EQ(entry->typeLib, test::LIBID_TestCalculator);

    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"KoraTest.Calculator.1", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestCalculator);
    clsid = CLSID_NULL;
    EXPECT_EQ(CLSIDFromProgID(u"koratest.calculator", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestCalculator);
    // A braced CLSID string is parsed directly and needs no registry entry.
    EXPECT_EQ(CLSIDFromProgID(u"{DEADBEEF-0001-0002-0001-020304050607}", &clsid), S_OK);
    EXPECT_EQ(clsid, kUnknownClass);
    EXPECT_EQ(CLSIDFromProgID(u"KoraTest.Nothing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"KoraTest.Calculator", nullptr), E_POINTER);

    ASSERT_EQ(server_.unregisterServer(), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TestCalculator, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CLSIDFromProgID(u"KoraTest.Calculator", &clsid), CO_E_CLASSSTRING);
}

} // namespace
} // namespace kora::com
