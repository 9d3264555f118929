#pragma once
// The base interfaces as C++ abstract classes. The order of the virtual functions is the
// interface's slot order in its table of functions: IUnknown 0-2 (QueryInterface, AddRef,
// Release), IDispatch 3-6 (GetTypeInfoCount, GetTypeInfo, GetIDsOfNames, Invoke), and a
// dual interface derived from IDispatch continues at slot 7 in declaration order.
//
// No interface declares a virtual destructor: it would take slots of its own and shift
// every later method. The destructors are protected instead, so nobody deletes an object
// through an interface pointer; objects end through Release(). Implementation classes
// declare their own destructor virtual (or are final), as -Wnon-virtual-dtor asks.
#include "com/Guid.h"
#include "com/Types.h"

namespace kora::com {

struct VARIANT;
struct DISPPARAMS;
struct EXCEPINFO;
class ITypeInfo; // type information is not provided here (GetTypeInfo may return E_NOTIMPL)

class IUnknown {
  public:
    // S_OK and an AddRef'ed pointer in *object, or E_NOINTERFACE and nullptr (E_POINTER
    // when object is null).
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    // The new reference count (for diagnostics only).
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    IUnknown() = default;
    IUnknown(const IUnknown&) = default;
    IUnknown& operator=(const IUnknown&) = default;
    ~IUnknown() = default;
};

class IDispatch : public IUnknown {
  public:
    // 1 when type information is available, else 0.
    virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** typeInfo) = 0;
    // Maps names[0] (the member) and names[1..count-1] (its parameters) to ids;
    // DISP_E_UNKNOWNNAME when a name is unknown (its id is DISPID_UNKNOWN). `iid` is
    // reserved and must be IID_NULL.
    virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispIds) = 0;
    // Calls the member. The arguments in params->rgvarg are in reverse order (the last
    // argument first), as on Windows. `result` may be null when the caller wants none.
    virtual HRESULT Invoke(DISPID dispId, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) = 0;

  protected:
    IDispatch() = default;
    IDispatch(const IDispatch&) = default;
    IDispatch& operator=(const IDispatch&) = default;
    ~IDispatch() = default;
};

class IClassFactory : public IUnknown {
  public:
    // A new object asked for by `iid`; CLASS_E_NOAGGREGATION when outer is not null and
    // the class cannot be aggregated.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    // Keeps the server loaded (here libraries stay loaded anyway; see com/Runtime.h).
    virtual HRESULT LockServer(BOOL lock) = 0;

  protected:
    IClassFactory() = default;
    IClassFactory(const IClassFactory&) = default;
    IClassFactory& operator=(const IClassFactory&) = default;
    ~IClassFactory() = default;
};

} // namespace kora::com
