#pragma once
// The second interface of the component object, for the adapter only: the origin of the
// page its session serves, which the PIN windows name. It is no member of the dual
// interface (whose 62 members a page may call through the adapter), so no page can set
// it; the adapter sets it once, when its session is unlocked.
#include "com/Guid.h"
#include "com/Interfaces.h"
#include "com/Types.h"

namespace kora::component {

// {66171696-F2A1-45AA-BEC7-5C00BA4DC132}
inline constexpr com::IID IID_IKoraRequestOrigin{
    0x66171696, 0xF2A1, 0x45AA, {0xBE, 0xC7, 0x5C, 0x00, 0xBA, 0x4D, 0xC1, 0x32}};

class IKoraRequestOrigin : public com::IUnknown {
  public:
    // The page's origin ("https://example.org"); an empty or null string: none. S_OK.
    virtual com::HRESULT SetRequestOrigin(com::BSTR origin) = 0;

  protected:
    IKoraRequestOrigin() = default;
    IKoraRequestOrigin(const IKoraRequestOrigin&) = default;
    IKoraRequestOrigin& operator=(const IKoraRequestOrigin&) = default;
    ~IKoraRequestOrigin() = default;
};

} // namespace kora::component
