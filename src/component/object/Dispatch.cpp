// IDispatch of the component: names and DISPIDs come from the interface's member table,
// and Invoke converts the VARIANT arguments and calls the member through the same thunk
// the adapter uses (so through the member's guard); Invoke's own work is guarded too.
#include <string_view>

#include "KoraLxGPKICryptObject.h"
#include "KoraLxGPKICrypt/InterfaceMembers.h"

namespace kora::component {
namespace {

using namespace kora::com;

// Counts up to the terminating zero of an OLE string. A null pointer gives an empty view.
std::u16string_view nameView(LPOLESTR name) {
    if (name == nullptr) return {};
    std::size_t length = 0;
    while (name[length] != u'\0') ++length;
    return {name, length};
}

// The member's last integer parameter may be left out (iHashFlag); it is then 0.
bool lastParamOptional(const InterfaceMember& member) {
    const int count = member.paramCount();
    return count > 0 && std::string_view(member.params[static_cast<std::size_t>(count - 1)].name) == "iHashFlag";
}

// One argument into the call; the text is borrowed from the VARIANT.
HRESULT takeArgument(const VARIANT& value, ParamKind kind, std::size_t index, CallArgs& args) {
    // One level of VT_BYREF|VT_VARIANT is unwrapped. Any other by-reference type keeps its
    // VT_BYREF bit and so falls to DISP_E_TYPEMISMATCH below.
    const VARIANT& v = (value.vt & VT_BYREF) != 0 && value.pvarVal != nullptr && value.vt == (VT_BYREF | VT_VARIANT)
                           ? *value.pvarVal
                           : value;
    // The BSTR pointer is stored without copying, so args is only valid while params lives.
    // VT_EMPTY and VT_NULL both give a null text.
    if (kind == ParamKind::text) {
        if (v.vt == VT_BSTR) args.text[index] = v.bstrVal;
        else if (v.vt == VT_EMPTY || v.vt == VT_NULL) args.text[index] = nullptr;
        else return DISP_E_TYPEMISMATCH;
        return S_OK;
    }
    // Accepts I4, INT, I2, UI1 and BOOL for integers. A VARIANT_TRUE (-1) becomes 1, and an empty
    // VARIANT gives 0.
    switch (v.vt) {
    case VT_I4: args.integer[index] = v.lVal; return S_OK;
    case VT_INT: args.integer[index] = v.intVal; return S_OK;
    case VT_I2: args.integer[index] = v.iVal; return S_OK;
    case VT_UI1: args.integer[index] = v.bVal; return S_OK;
    case VT_BOOL: args.integer[index] = v.boolVal != 0 ? 1 : 0; return S_OK;
    case VT_EMPTY: args.integer[index] = 0; return S_OK;
    default: return DISP_E_TYPEMISMATCH;
    }
}

// Each result is moved into out, and the source in result is cleared (the text set to null, the
// list reinitialised) so only the caller holds it.
void giveResult(const InterfaceMember& member, CallResult& result, VARIANT* out) {
    if (out == nullptr) return;
    VariantInit(out);
    switch (member.result) {
    case ResultKind::text:
        out->vt = VT_BSTR;
        out->bstrVal = std::exchange(result.text, nullptr);
        break;
    case ResultKind::integer:
        out->vt = VT_I4;
        out->lVal = result.integer;
        break;
    case ResultKind::list:
        *out = result.list; // ownership moves to the caller
        VariantInit(&result.list);
        break;
    case ResultKind::none: break;
    }
}

} // namespace

// No type information is offered. Names resolve only through GetIDsOfNames.
HRESULT KoraLxGPKICryptObject::GetTypeInfoCount(com::UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT KoraLxGPKICryptObject::GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo** typeInfo) {
    if (typeInfo) *typeInfo = nullptr;
    return E_NOTIMPL;
}

HRESULT KoraLxGPKICryptObject::GetIDsOfNames(com::REFIID, com::LPOLESTR* names, com::UINT count, com::LCID,
                                        com::DISPID* dispIds) {
    // names[0] is the member; each later name is one of its parameters and gets that parameter's
    // position as its DISPID. For example, a member with parameters (strCert, iFlags) asked for
    // ["X", "iFlags"] gives [X's DISPID, 1].
    if (names == nullptr || dispIds == nullptr || count == 0) return E_POINTER;
    const InterfaceMember* member = findMemberByName(nameView(names[0]));
    dispIds[0] = member ? member->dispId : DISPID_UNKNOWN;
    HRESULT hr = member ? S_OK : DISP_E_UNKNOWNNAME;
    for (com::UINT i = 1; i < count; ++i) {
        dispIds[i] = DISPID_UNKNOWN;
        if (member) {
            const std::u16string_view wanted = nameView(names[i]);
            for (int p = 0; p < member->paramCount(); ++p) {
                const std::string_view paramName(member->params[static_cast<std::size_t>(p)].name);
                // The UTF-16 name is compared code unit by code unit with the narrow parameter
                // name, case-sensitively.
                if (wanted.size() == paramName.size() &&
                    std::equal(wanted.begin(), wanted.end(), paramName.begin(),
                               [](char16_t a, char b) { return a == static_cast<unsigned char>(b); }))
                    dispIds[i] = p;
            }
        }
        // One unknown name makes the call return DISP_E_UNKNOWNNAME, while the known names still
        // receive their DISPIDs.
        if (dispIds[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT KoraLxGPKICryptObject::Invoke(com::DISPID dispId, com::REFIID, com::LCID, com::WORD flags,
                                      com::DISPPARAMS* params, VARIANT* result, com::EXCEPINFO*,
                                      com::UINT* argErr) {
    return guarded("Invoke", kNoStatus, [&] { return invokeMember(dispId, flags, params, result, argErr); });
}

HRESULT KoraLxGPKICryptObject::invokeMember(com::DISPID dispId, com::WORD flags, com::DISPPARAMS* params,
                                            VARIANT* result, com::UINT* argErr) {
    const InterfaceMember* member = findMemberByDispId(dispId);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;
    // Only method calls and property gets are served; a call with neither flag set is treated as
    // an unknown member.
    if ((flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params == nullptr) return E_INVALIDARG;
    // Named arguments are refused, so every argument must be positional.
    if (params->cNamedArgs != 0) return DISP_E_PARAMNOTFOUND;

    const auto given = static_cast<int>(params->cArgs);
    const int expected = member->paramCount();
    // For example, a member with 5 parameters ending in iHashFlag accepts 5 or 4 arguments. With
    // 4, the loop below never sets the last slot.
    if (given != expected && !(given == expected - 1 && lastParamOptional(*member))) return DISP_E_BADPARAMCOUNT;
    if (given > 0 && params->rgvarg == nullptr) return E_INVALIDARG;

    CallArgs args;
    for (int i = 0; i < given; ++i) {
        // Arguments arrive last first.
        const VARIANT& value = params->rgvarg[given - 1 - i];
        const auto index = static_cast<std::size_t>(i);
        if (const HRESULT hr = takeArgument(value, member->params[index].kind, index, args); FAILED(hr)) {
            // argErr is the position in rgvarg, which runs last first. With 3 arguments, a bad
            // first argument (i = 0) is reported as 2.
            if (argErr) *argErr = static_cast<com::UINT>(given - 1 - i);
            return hr;
        }
    }
    CallResult outputs;
    // The member's thunk runs the method, and its HRESULT is returned as is. The outputs reach
    // *result only when it succeeds.
    const HRESULT hr = member->call(*this, args, outputs);
    if (SUCCEEDED(hr)) giveResult(*member, outputs, result);
    return hr;
}

} // namespace kora::component
