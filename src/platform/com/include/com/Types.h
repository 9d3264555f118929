#pragma once
// The scalar types and result codes of the in-house COM layer (design/platform.md, "COM").
//
// Every name of the Windows contract (HRESULT, S_OK, LONG, BSTR, VARIANT, IUnknown,
// CoCreateInstance, ...) keeps its Windows spelling and meaning but lives in the
// namespace kora::com, not in the global namespace, so it never collides with other
// Linux headers that define the same Windows names differently (pcsc-lite's
// <wintypes.h> makes LONG a 64-bit long, GLib defines TRUE and FALSE as macros). A
// source file that implements or calls a COM interface writes `using namespace
// kora::com;` (in the .cpp, never in a header) and then uses the names as on Windows.
//
// Widths follow the Windows data model, not the Linux one: LONG and ULONG are 32 bits.
#include <cstdint>

namespace kora::com {

// ---- Scalars ----
using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = std::int32_t; // TRUE/FALSE are not defined here (GLib defines them as macros)

// COM text: UTF-16 code units.
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// A length-prefixed UTF-16 string (see com/Bstr.h); the pointer addresses the first
// character, the 32-bit byte length sits just before it.
using BSTR = OLECHAR*;

using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using SCODE = std::int32_t;
using DATE = double;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Locales (GetIDsOfNames, Invoke): only the value is passed along, nothing uses it.
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;

// ---- HRESULT ----
// A 32-bit status: negative (the severity bit set) is a failure.
using HRESULT = std::int32_t;

constexpr bool SUCCEEDED(HRESULT hr) noexcept {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) noexcept {
    return hr < 0;
}

namespace detail {
constexpr HRESULT hresultFromBits(std::uint32_t bits) noexcept {
    return static_cast<HRESULT>(bits);
}
} // namespace detail

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;

// General failures.
inline constexpr HRESULT E_NOTIMPL = detail::hresultFromBits(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = detail::hresultFromBits(0x80004002u);
inline constexpr HRESULT E_POINTER = detail::hresultFromBits(0x80004003u);
inline constexpr HRESULT E_ABORT = detail::hresultFromBits(0x80004004u);
inline constexpr HRESULT E_FAIL = detail::hresultFromBits(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = detail::hresultFromBits(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = detail::hresultFromBits(0x80070005u);
inline constexpr HRESULT E_HANDLE = detail::hresultFromBits(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = detail::hresultFromBits(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = detail::hresultFromBits(0x80070057u);

// Class factories and the class registry.
inline constexpr HRESULT CLASS_E_NOAGGREGATION = detail::hresultFromBits(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = detail::hresultFromBits(0x80040111u);
inline constexpr HRESULT REGDB_E_READREGDB = detail::hresultFromBits(0x80040150u);
inline constexpr HRESULT REGDB_E_WRITEREGDB = detail::hresultFromBits(0x80040151u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = detail::hresultFromBits(0x80040154u);
inline constexpr HRESULT SELFREG_E_TYPELIB = detail::hresultFromBits(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = detail::hresultFromBits(0x80040201u);

// The COM runtime.
inline constexpr HRESULT CO_E_NOTINITIALIZED = detail::hresultFromBits(0x800401F0u);
inline constexpr HRESULT CO_E_CLASSSTRING = detail::hresultFromBits(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = detail::hresultFromBits(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = detail::hresultFromBits(0x800401F9u);
inline constexpr HRESULT RPC_E_CHANGED_MODE = detail::hresultFromBits(0x80010106u);

// Automation (IDispatch, VARIANT, SAFEARRAY).
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = detail::hresultFromBits(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = detail::hresultFromBits(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = detail::hresultFromBits(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = detail::hresultFromBits(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = detail::hresultFromBits(0x80020006u);
inline constexpr HRESULT DISP_E_BADVARTYPE = detail::hresultFromBits(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = detail::hresultFromBits(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = detail::hresultFromBits(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = detail::hresultFromBits(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = detail::hresultFromBits(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = detail::hresultFromBits(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = detail::hresultFromBits(0x8002000Fu);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = detail::hresultFromBits(0x8002802Bu);

// ---- IDispatch::Invoke ----
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

// ---- CoCreateInstance contexts (only in-process servers exist here) ----
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// ---- CoInitializeEx apartment models ----
inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

} // namespace kora::com
