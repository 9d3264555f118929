#pragma once
// The COM runtime: apartment state per thread, CoCreateInstance through the class
// registry (com/ClassRegistry.h), OleRun.
//
// Apartments are bookkeeping only: CoInitialize/CoInitializeEx count per thread and
// remember the model; nothing is marshalled, and objects are called directly on any
// thread. CoCreateInstance and CoGetClassObject need the calling thread to be initialised.
//
// Libraries of in-process servers are loaded with dlopen(RTLD_NOW | RTLD_LOCAL), once per
// path, and stay loaded until the process ends (Windows keeps them until CoUninitialize or
// CoFreeUnusedLibraries; here neither unloads, so an object or class factory can never
// outlive its code). A copy of a library at another path is a separate instance with its
// own globals, as on Windows.
#include <string>

#include "com/Guid.h"
#include "com/Interfaces.h"
#include "com/Types.h"

namespace kora::com {

// Initialises COM for the calling thread as a single-threaded apartment.
// S_OK the first time; S_FALSE when the thread already is in that apartment model (the
// count goes up, each call needs its CoUninitialize); RPC_E_CHANGED_MODE when the thread
// is initialised with the other model (not counted).
HRESULT CoInitialize(void* reserved) noexcept;
HRESULT CoInitializeEx(void* reserved, DWORD coInit) noexcept;
// Takes one count away; after the last one the thread is not initialised. Loaded
// libraries stay loaded. A call without a matching CoInitialize is ignored.
void CoUninitialize() noexcept;

// The calling thread's COM state (for tests and diagnostics).
struct ApartmentState {
    int initCount = 0; // CoInitialize calls not yet undone
    DWORD model = COINIT_APARTMENTTHREADED;
};
ApartmentState currentApartment() noexcept;

// Creates an object of the registered class:
//   E_POINTER             `object` is null (otherwise *object is set to nullptr first)
//   CO_E_NOTINITIALIZED   the calling thread has not called CoInitialize(Ex)
//   REGDB_E_CLASSNOTREG   the class is not in the registry, or `context` does not include
//                         CLSCTX_INPROC_SERVER (the only kind of server that exists here)
//   CO_E_DLLNOTFOUND      the registered library cannot be loaded (missing file, not a
//                         shared library, unresolved symbols); lastComLoadError() says why
//   CO_E_ERRORINDLL       the library does not export DllGetClassObject
//   E_OUTOFMEMORY         memory ran out in this layer
// and otherwise what the library's DllGetClassObject(clsid, IID_IClassFactory, ...) or
// the factory's CreateInstance(outer, iid, object) returned.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) noexcept;
// The class factory (or another interface `iid` of the class object); the same results.
// `serverInfo` must be null (no remote servers).
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* serverInfo, REFIID iid, void** object) noexcept;

// Puts an object into its running state: nothing to do here. S_OK for an object,
// E_INVALIDARG for null.
HRESULT OleRun(IUnknown* object) noexcept;

// The CLSID registered for a ProgID (versioned or version-independent, compared without
// regard to ASCII case), or the CLSID of "{...}" text. S_OK; E_POINTER (null output);
// CO_E_CLASSSTRING for null text or an unknown ProgID.
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) noexcept;

// Why the last CO_E_DLLNOTFOUND or CO_E_ERRORINDLL of this thread happened (the dlerror
// text or the path), for the caller's log; empty when there was none.
std::string lastComLoadError();

// The signature of a server library's exported "DllGetClassObject".
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);

} // namespace kora::com
