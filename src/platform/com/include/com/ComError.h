#pragma once
// ComError: a failed HRESULT as a C++ exception, for callers that use exceptions inside
// their own code (the adapter's method bridge raises one with the interface id of
// IKoraLxGPKICrypt). It never crosses a library boundary: catch it before returning
// through an exported function.
#include <stdexcept>
#include <string>
#include <string_view>

#include "com/Guid.h"
#include "com/Types.h"

namespace kora::com {

// The symbolic name of a known HRESULT ("E_POINTER", "REGDB_E_CLASSNOTREG"); empty for
// an unknown value.
std::string_view hresultName(HRESULT hr) noexcept;

// "0x80004003 (E_POINTER)", or just the hex form for an unknown value.
std::string describeHresult(HRESULT hr);

class ComError : public std::runtime_error {
  public:
    // what(): "COM error 0x80004003 (E_POINTER) in interface {412A7526-...}", followed by
    // ": " and the context when one is given.
    explicit ComError(HRESULT hr, const IID& iid = IID_NULL, std::string_view context = {});

    HRESULT result() const noexcept { return hr_; }
    const IID& interfaceId() const noexcept { return iid_; }

  private:
    HRESULT hr_;
    IID iid_;
};

// Throws ComError(hr, iid) when hr is a failure; a success (S_OK, S_FALSE) passes.
inline void throwIfFailed(HRESULT hr, const IID& iid = IID_NULL) {
    if (FAILED(hr)) throw ComError(hr, iid);
}

} // namespace kora::com
