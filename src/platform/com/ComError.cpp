/*
 * Turns HRESULT codes into readable text for messages and exceptions. A constant table pairs codes
 * with the spelling of their macro names, and hresultName scans it. describeHresult writes the
 * code in hex and adds that name after it when there is one. ComError builds its what() message
 * from the code, the interface and a context through whatText, and also keeps the code and the
 * IID.
 */
#include "com/ComError.h"

#include <array>
#include <cstdio>
#include <utility>

namespace kora::com {
namespace {

// Stringizes the macro argument, so each row holds a code's value next to its own name: S_OK is
// paired with "S_OK".
#define KV_HRESULT_ROW(name)                                                                                 \
    std::pair<HRESULT, std::string_view> {                                                                   \
        name, #name                                                                                          \
    }

// The names of every code com/Types.h defines.
constexpr std::array kHresultNames{
    KV_HRESULT_ROW(S_OK),
    KV_HRESULT_ROW(S_FALSE),
    KV_HRESULT_ROW(E_NOTIMPL),
    KV_HRESULT_ROW(E_NOINTERFACE),
    KV_HRESULT_ROW(E_POINTER),
    KV_HRESULT_ROW(E_ABORT),
    KV_HRESULT_ROW(E_FAIL),
    KV_HRESULT_ROW(E_UNEXPECTED),
    KV_HRESULT_ROW(E_ACCESSDENIED),
    KV_HRESULT_ROW(E_HANDLE),
    KV_HRESULT_ROW(E_OUTOFMEMORY),
    KV_HRESULT_ROW(E_INVALIDARG),
    KV_HRESULT_ROW(CLASS_E_NOAGGREGATION),
    KV_HRESULT_ROW(CLASS_E_CLASSNOTAVAILABLE),
    KV_HRESULT_ROW(REGDB_E_READREGDB),
    KV_HRESULT_ROW(REGDB_E_WRITEREGDB),
    KV_HRESULT_ROW(REGDB_E_CLASSNOTREG),
    KV_HRESULT_ROW(SELFREG_E_TYPELIB),
    KV_HRESULT_ROW(SELFREG_E_CLASS),
    KV_HRESULT_ROW(CO_E_NOTINITIALIZED),
    KV_HRESULT_ROW(CO_E_CLASSSTRING),
    KV_HRESULT_ROW(CO_E_DLLNOTFOUND),
    KV_HRESULT_ROW(CO_E_ERRORINDLL),
    KV_HRESULT_ROW(RPC_E_CHANGED_MODE),
    KV_HRESULT_ROW(DISP_E_UNKNOWNINTERFACE),
    KV_HRESULT_ROW(DISP_E_MEMBERNOTFOUND),
    KV_HRESULT_ROW(DISP_E_PARAMNOTFOUND),
    KV_HRESULT_ROW(DISP_E_TYPEMISMATCH),
    KV_HRESULT_ROW(DISP_E_UNKNOWNNAME),
    KV_HRESULT_ROW(DISP_E_BADVARTYPE),
    KV_HRESULT_ROW(DISP_E_EXCEPTION),
    KV_HRESULT_ROW(DISP_E_OVERFLOW),
    KV_HRESULT_ROW(DISP_E_BADINDEX),
    KV_HRESULT_ROW(DISP_E_ARRAYISLOCKED),
    KV_HRESULT_ROW(DISP_E_BADPARAMCOUNT),
    KV_HRESULT_ROW(DISP_E_PARAMNOTOPTIONAL),
    KV_HRESULT_ROW(TYPE_E_ELEMENTNOTFOUND),
};

#undef KV_HRESULT_ROW

// Gives "COM error <code>", then " in interface {GUID}" unless the IID is IID_NULL, then ":
// context" when a context is given.
std::string whatText(HRESULT hr, const IID& iid, std::string_view context) {
    std::string text = "COM error " + describeHresult(hr);
    if (iid != IID_NULL) text += " in interface " + formatGuid(iid);
    if (!context.empty()) {
        text += ": ";
        text += context;
    }
    return text;
}

} // namespace

std::string_view hresultName(HRESULT hr) noexcept {
    for (const auto& [value, name] : kHresultNames)
        if (value == hr) return name;
    // An empty view for any code not in the table; describeHresult then prints the hex value
    // alone.
    return {};
}

std::string describeHresult(HRESULT hr) {
    char hex[16];
    // The unsigned cast prints a failure code as its bit pattern, eight upper-case digits after
    // 0x, which fits the 16-byte buffer with room to spare.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
    std::string text = hex;
    if (const auto name = hresultName(hr); !name.empty()) {
        text += " (";
        text += name;
        text += ')';
    }
    return text;
}

ComError::ComError(HRESULT hr, const IID& iid, std::string_view context)
    : std::runtime_error(whatText(hr, iid, context)), hr_(hr), iid_(iid) {}

} // namespace kora::com
