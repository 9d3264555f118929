#pragma once
// The exports of an in-process server library (the component KoraLxGPKICryptATL.so).
// Include this in the library's source that defines them, so the definitions are checked
// against these declarations; export these names (DllCanUnloadNow is optional, nothing
// here calls it) and nothing else with the library's linker version script. They are C
// functions: every one catches all exceptions and returns an HRESULT instead.
#include "com/Guid.h"
#include "com/Types.h"

extern "C" {

// The class object of `clsid` asked for by `iid` (normally IID_IClassFactory).
// CLASS_E_CLASSNOTAVAILABLE for a class the library does not implement.
kora::com::HRESULT DllGetClassObject(const kora::com::CLSID& clsid, const kora::com::IID& iid, void** object);

// Writes (or removes) the library's classes in the class registry with
// kora::com::registerComClass / unregisterComClass (com/ClassRegistry.h). The library
// finds its own path with dladdr on one of its functions. Failures: SELFREG_E_CLASS.
kora::com::HRESULT DllRegisterServer();
kora::com::HRESULT DllUnregisterServer();

// S_FALSE while objects or locks remain (never called here: libraries stay loaded).
kora::com::HRESULT DllCanUnloadNow();
}
