#include "com/Runtime.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <type_traits>

#include <dlfcn.h>

#include "com/ClassRegistry.h"
#include "platform/CodePage.h"
#include "platform/DynamicLibrary.h"

namespace kora::com {
namespace {

// Thread-local state must stay trivially destructible: a thread_local with a destructor
// keeps the library that holds it loaded until the thread ends, and the adapter copies
// that link this layer are unloaded while the service's threads live on.
static_assert(std::is_trivially_destructible_v<ApartmentState>);
thread_local ApartmentState apartment;
thread_local char lastLoadError[512];

void setLastLoadError(const std::string& text) noexcept {
    const std::size_t length = std::min(text.size(), sizeof lastLoadError - 1);
    std::memcpy(lastLoadError, text.data(), length);
    lastLoadError[length] = '\0';
}

// Server libraries loaded so far, by the path they were loaded from. The handles are
// never closed: objects and class factories may live as long as the process does. The
// table itself goes with the library that holds this layer (an adapter copy that the
// service unloads), without closing what it loaded.
class LoadedLibraries {
  public:
    // The library's handle, loading it on first use; null with `error` set when it
    // cannot be loaded.
    void* load(const std::string& path, std::string& error) {
        std::lock_guard lock(mutex_);
        if (const auto known = handles_.find(path); known != handles_.end()) return known->second;
        auto library = platform::DynamicLibrary::load(path);
        if (!library) {
            error = library.error().empty() ? path + ": cannot be loaded" : library.error();
            return nullptr;
        }
        void* handle = library.release(); // kept loaded for good, see above
        handles_.emplace(path, handle);
        return handle;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, void*> handles_;
};

LoadedLibraries& loadedLibraries() {
    static LoadedLibraries libraries;
    return libraries;
}

DllGetClassObjectFunction findClassObjectEntry(void* library) noexcept {
    void* symbol = ::dlsym(library, "DllGetClassObject");
    return reinterpret_cast<DllGetClassObjectFunction>(symbol);
}

HRESULT getClassObject(REFCLSID clsid, DWORD context, REFIID iid, void** object) {
    if (apartment.initCount == 0) return CO_E_NOTINITIALIZED;
    if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;

    const std::filesystem::path registry = comRegistryPath();
    const auto entry = lookupComClass(clsid, registry);
    if (!entry) return REGDB_E_CLASSNOTREG;
    const std::string library = resolveLibraryPath(*entry, registry).string();

    std::string error;
    void* handle = loadedLibraries().load(library, error);
    if (handle == nullptr) {
        setLastLoadError(error);
        return CO_E_DLLNOTFOUND;
    }
    const DllGetClassObjectFunction entryPoint = findClassObjectEntry(handle);
    if (entryPoint == nullptr) {
        setLastLoadError(library + ": no DllGetClassObject");
        return CO_E_ERRORINDLL;
    }
    lastLoadError[0] = '\0';
    const HRESULT hr = entryPoint(clsid, iid, object);
    if (FAILED(hr)) *object = nullptr;
    return hr;
}

} // namespace

HRESULT CoInitialize(void* reserved) noexcept {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD coInit) noexcept {
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    if (apartment.initCount > 0) {
        if (apartment.model != model) return RPC_E_CHANGED_MODE;
        ++apartment.initCount;
        return S_FALSE;
    }
    apartment.initCount = 1;
    apartment.model = model;
    return S_OK;
}

void CoUninitialize() noexcept {
    if (apartment.initCount > 0) --apartment.initCount;
}

ApartmentState currentApartment() noexcept {
    return apartment;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid,
                         void** object) noexcept {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (serverInfo != nullptr) return E_INVALIDARG;
    try {
        return getClassObject(clsid, context, iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) noexcept {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    const HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    if (factory == nullptr) return E_UNEXPECTED;
    HRESULT created = E_UNEXPECTED;
    try {
        created = factory->CreateInstance(outer, iid, object);
    } catch (...) {
        // A server's exception must not reach the caller; it breaks the server's contract.
        created = E_UNEXPECTED;
    }
    factory->Release();
    if (FAILED(created)) *object = nullptr;
    return created;
}

HRESULT OleRun(IUnknown* object) noexcept {
    return object == nullptr ? E_INVALIDARG : S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept {
    if (clsid == nullptr) return E_POINTER;
    if (progId == nullptr) return CO_E_CLASSSTRING;
    try {
        if (progId[0] == u'{') return CLSIDFromString(progId, clsid);
        const auto text = platform::utf16ToUtf8(progId);
        if (!text) return CO_E_CLASSSTRING;
        const auto found = lookupProgId(*text);
        if (!found) return CO_E_CLASSSTRING;
        *clsid = *found;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

std::string lastComLoadError() {
    return lastLoadError;
}

} // namespace kora::com
