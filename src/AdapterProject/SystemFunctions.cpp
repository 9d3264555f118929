// The adapter's own functions: version, unlock and release.
#include "AdapterState.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/checkURL.h"
#include "KoraLxGPKICrypt/IKoraRequestOrigin.h"
#include "com/Bstr.h"
#include "com/ComError.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"

namespace kora::adapter {
namespace {

// The component's PIN windows name the page this copy serves. Set once, when the session
// is unlocked for it: no later request can change it.
void nameRequestingPage(const AdapterState& state, const char* origin) noexcept {
    // Without a component, there is no page to name.
    if (state.component == nullptr) return;
    com::ComPtr<component::IKoraRequestOrigin> requestOrigin;
    // The component may not offer this interface. That failure is only logged, and the unlock
    // already granted stays in place.
    if (com::FAILED(state.component->QueryInterface(component::IID_IKoraRequestOrigin, requestOrigin.putVoid())) ||
        !requestOrigin) {
        logWarning("The component cannot name the requesting page", "");
        return;
    }
    // The conversion or the call may throw. The exception is caught here because the function is
    // noexcept.
    try {
        const com::BStr text = com::BStr::fromUtf8(origin);
        requestOrigin->SetRequestOrigin(text.get());
    } catch (...) {
        logWarning("The requesting page is not named: ", origin);
    }
}

} // namespace

// The version is answered without an unlock and without parameters.
void Veltra_GetVersion(const JsonMap*, const component::InterfaceMember*) { setAdapterResult(kAdapterVersion); }

void Veltra_Unlock(const JsonMap* request, const component::InterfaceMember*) {
    auto& state = adapterState();
    const HeapText url(getJsonMapValue(request, "url"));
    if (url) {
        logNormal("VeltraUnlock url: ", url.get());
        // Once unlocked, later url values are only logged and are answered "0" without a check.
        // This keeps the first named page fixed.
        if (!state.componentUnlocked) {
            // The card answers only pages that cannot be altered on the way: https, or
            // plain http from this machine itself.
            if (kora::isSecureOrigin(url.get())) {
                unlock(url.get());
                // The unlocked state comes from unlockState() after unlock() has run; only the
                // value 1 counts as unlocked.
                state.componentUnlocked = unlockState() == 1;
                if (state.componentUnlocked) nameRequestingPage(state, url.get());
            } else {
                logWarning("VeltraUnlock refused, not https: ", url.get());
            }
        }
    } else {
        // A missing url is logged this way, and the answer then reflects the current unlock state.
        KV_LOG_ALLOCATION_FAILURE();
    }
    if (state.componentUnlocked) setAdapterResult("0");
    else setAdapterResultCode(kNotUnlocked);
    logNormal("Check Veltra url state: ", state.componentUnlocked ? "Success" : "Fail");
}

// Release tears down the tables, the answer, the unlock list and the component, in that order, and
// then COM. The answer stays empty unless releasing the component throws, in which case it becomes
// kComponentError.
void Veltra_Release(const JsonMap*, const component::InterfaceMember*) {
    auto& state = adapterState();
    state.adapterMap.clear();
    state.adapterMap.shrink_to_fit();
    state.componentIndex.clear();
    state.componentIndex.shrink_to_fit();
    freeAdapterResult();
    setUnlockURL("");
    state.componentUnlocked = false;
    if (state.initialised) {
        try {
            if (state.component) {
                state.component->Release();
                state.component = nullptr;
            }
        } catch (const std::exception& error) {
            logWarning("Catch component exception", error.what());
            setAdapterResultCode(kComponentError);
            logError("[Safe Line] ", "Safe in VeltraRelease");
        }
        // This pairs with the CoInitialize in initAdapter and runs only when that call succeeded.
        if (state.comInitialised) com::CoUninitialize();
        state.comInitialised = false;
        state.initialised = false;
    }
    logNormal("VeltraRelease", "");
}

} // namespace kora::adapter
