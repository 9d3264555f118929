/*
 * Tests the text that describeHresult gives for result codes and the ComError exception that
 * throwIfFailed raises, including the message built from the code and either an interface GUID or
 * a context text.
 */
#include "com/ComError.h"

#include <gtest/gtest.h>

namespace kora::com {
namespace {

constexpr IID kComponentInterface{
    0x412A7526, 0x8DBD, 0x4C49, {0xA3, 0xDD, 0x4F, 0x5E, 0xD7, 0x05, 0x10, 0x71}};

TEST(ComError, codesCarryTheirWindowsValuesAndNames) {
    // Known codes print as 8 uppercase hex digits followed by the name in parentheses; an unknown
    // code prints the hex digits alone.
    const std::pair<HRESULT, const char*> cases[] = {
        {S_OK, "0x00000000 (S_OK)"},
        {S_FALSE, "0x00000001 (S_FALSE)"},
        {E_NOTIMPL, "0x80004001 (E_NOTIMPL)"},
        {E_NOINTERFACE, "0x80004002 (E_NOINTERFACE)"},
        {E_POINTER, "0x80004003 (E_POINTER)"},
        {E_FAIL, "0x80004005 (E_FAIL)"},
        {E_UNEXPECTED, "0x8000FFFF (E_UNEXPECTED)"},
        {E_OUTOFMEMORY, "0x8007000E (E_OUTOFMEMORY)"},
        {E_INVALIDARG, "0x80070057 (E_INVALIDARG)"},
        {CLASS_E_NOAGGREGATION, "0x80040110 (CLASS_E_NOAGGREGATION)"},
        {CLASS_E_CLASSNOTAVAILABLE, "0x80040111 (CLASS_E_CLASSNOTAVAILABLE)"},
        {REGDB_E_CLASSNOTREG, "0x80040154 (REGDB_E_CLASSNOTREG)"},
        {CO_E_NOTINITIALIZED, "0x800401F0 (CO_E_NOTINITIALIZED)"},
        {CO_E_DLLNOTFOUND, "0x800401F8 (CO_E_DLLNOTFOUND)"},
        {CO_E_ERRORINDLL, "0x800401F9 (CO_E_ERRORINDLL)"},
        {DISP_E_MEMBERNOTFOUND, "0x80020003 (DISP_E_MEMBERNOTFOUND)"},
        {DISP_E_TYPEMISMATCH, "0x80020005 (DISP_E_TYPEMISMATCH)"},
        {DISP_E_UNKNOWNNAME, "0x80020006 (DISP_E_UNKNOWNNAME)"},
        {DISP_E_BADINDEX, "0x8002000B (DISP_E_BADINDEX)"},
        {DISP_E_BADPARAMCOUNT, "0x8002000E (DISP_E_BADPARAMCOUNT)"},
        {static_cast<HRESULT>(0x80ABCDEFu), "0x80ABCDEF"},
    };
    for (const auto& [hr, text] : cases)
        EXPECT_EQ(describeHresult(hr), text);
    // S_FALSE counts as success, because only codes with the high bit set fail.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
}

TEST(ComError, carriesTheResultAndTheInterface) {
    // A failure code makes throwIfFailed throw a ComError that keeps the code and interface and
    // formats both into what().
    try {
        throwIfFailed(E_POINTER, kComponentInterface);
        FAIL() << "no exception";
    } catch (const ComError& error) {
        EXPECT_EQ(error.result(), E_POINTER);
        EXPECT_EQ(error.interfaceId(), kComponentInterface);
        EXPECT_STREQ(error.what(),
                     "COM error 0x80004003 (E_POINTER) in interface {412A7526-8DBD-4C49-A3DD-4F5ED7051071}");
    }
    // Success codes never throw, and the interface argument may be left out.
    EXPECT_NO_THROW(throwIfFailed(S_OK, kComponentInterface));
    EXPECT_NO_THROW(throwIfFailed(S_FALSE));
    // With IID_NULL and a context text, the message ends with the text after a colon instead of
    // naming an interface.
    EXPECT_STREQ(ComError(E_FAIL, IID_NULL, "GPKI_EnumCerts").what(),
                 "COM error 0x80004005 (E_FAIL): GPKI_EnumCerts");
}

} // namespace
} // namespace kora::com
