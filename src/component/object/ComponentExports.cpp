// The component library's exports: the class factory and self-registration in the class
// registry. No exception leaves the library.
#include <dlfcn.h>

#include <filesystem>
#include <new>

#include "KoraLxGPKICryptObject.h"
#include "com/ClassRegistry.h"
#include "com/Guid.h"

namespace {

using namespace kora::com;
using kora::component::KoraLxGPKICryptObject;

// Class factory for KoraLxGPKICryptObject. DllGetClassObject hands out the single static instance
// declared below.
class KoraLxGPKICryptFactory final : public IClassFactory {
public:
    virtual ~KoraLxGPKICryptFactory() = default;

    // Only IUnknown and IClassFactory are answered. *object is cleared first, so a refused query
    // leaves no stale pointer behind.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is one static object that lives as long as the library.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }

    // Aggregation is refused. Allocation uses nothrow, so running out of memory gives
    // E_OUTOFMEMORY instead of an exception crossing the COM boundary.
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* created = new (std::nothrow) KoraLxGPKICryptObject();
        if (created == nullptr) return E_OUTOFMEMORY;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release(); // the reference QueryInterface added is the caller's
        return hr;
    }
    // Does nothing: the factory is static, so there is nothing to keep loaded on its account.
    HRESULT LockServer(BOOL) override { return S_OK; }
};

KoraLxGPKICryptFactory factory;

// This library's own file, for its registry line.
std::filesystem::path ownLibraryPath() {
    // dladdr on a function of this library finds the file it was loaded from. A dladdr failure, no
    // file name, or canonical failing (the error_code overload returns an empty path) all give an
    // empty path.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownLibraryPath), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code ignored;
    return std::filesystem::canonical(info.dli_fname, ignored);
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                                              void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Only the component's CLSID is served. The factory's QueryInterface then decides whether the
    // iid is acceptable.
    if (clsid != kora::component::CLSID_KoraLxGPKICrypt) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    // Exceptions from building the path or entry, or from the registry code, are turned into
    // SELFREG_E_CLASS, so none escape the exported function.
    try {
        const auto library = ownLibraryPath();
        if (library.empty()) return SELFREG_E_CLASS;
        ComClassEntry entry;
        entry.clsid = kora::component::CLSID_KoraLxGPKICrypt;
        entry.library = library.string();
        entry.progId = kora::component::kProgId;
        entry.versionIndependentProgId = kora::component::kVersionIndependentProgId;
        entry.threadingModel = kora::component::kThreadingModel;
        entry.typeLib = kora::component::LIBID_KoraLxGPKICryptATLLib;
        entry.typeLibVersion = "1.0";
        return registerComClass(entry);
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    try {
        const HRESULT hr = unregisterComClass(kora::component::CLSID_KoraLxGPKICrypt);
        // S_FALSE from unregisterComClass is reported as plain S_OK.
        return hr == S_FALSE ? S_OK : hr;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}
