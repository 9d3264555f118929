// One-time OpenSSL set-up of the crypto library: error strings and the providers. The
// "legacy" provider carries DES-CBC and RC4; loading any provider by hand stops OpenSSL
// from loading "default" by itself, so both are loaded here.
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

struct ProviderState {
    std::once_flag once;
    bool legacyLoaded = false;
};

ProviderState& providerState() {
    static ProviderState state;
    return state;
}

void loadProviders(ProviderState& state) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    // The providers stay loaded for the life of the process.
    if (OSSL_PROVIDER_load(nullptr, "default") == nullptr)
        (void)KV_OPENSSL_FAILURE("ensureOpenSslReady", "OSSL_PROVIDER_load default", 0);
    if (OSSL_PROVIDER_load(nullptr, "legacy") == nullptr) {
        (void)KV_OPENSSL_FAILURE("ensureOpenSslReady", "OSSL_PROVIDER_load legacy", 0);
        logWarning("LxXCrypt: DES-CBC and RC4 are unavailable: ", "legacy provider not loaded");
        return;
    }
    state.legacyLoaded = true;
}

} // namespace

void ensureOpenSslReady() noexcept {
    auto& state = providerState();
    try {
        std::call_once(state.once, loadProviders, std::ref(state));
    } catch (...) {
        logError("LxXCrypt: OpenSSL set-up failed", "");
    }
}

bool legacyProviderLoaded() noexcept {
    ensureOpenSslReady();
    return providerState().legacyLoaded;
}

} // namespace kora::component
