// One-time OpenSSL set-up of the crypto library: error strings and the providers. The
// "legacy" provider carries DES-CBC and RC4; loading any provider by hand stops OpenSSL
// from loading "default" by itself, so both are loaded here.
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "VeltraUtil/OpenSslOwners.h"
#include "LxXCrypt/OpenSslSupport.h"
#include "VeltraUtil/Log.h"

namespace kora::component {
namespace {

// The providers the library loaded, unloaded at exit. The object is made after
// OPENSSL_init_crypto has registered OpenSSL's own clean-up, so it is destroyed before
// that clean-up runs.
struct LoadedProviders {
    ProviderPtr defaultProvider;
    ProviderPtr legacyProvider;
};

std::once_flag readyOnce;
const LoadedProviders* loaded = nullptr;

void loadProviders() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    static LoadedProviders providers;
    providers.defaultProvider.reset(OSSL_PROVIDER_load(nullptr, "default"));
    if (!providers.defaultProvider)
        (void)KV_OPENSSL_FAILURE("ensureOpenSslReady", "OSSL_PROVIDER_load default", 0);
    providers.legacyProvider.reset(OSSL_PROVIDER_load(nullptr, "legacy"));
    if (!providers.legacyProvider) {
        (void)KV_OPENSSL_FAILURE("ensureOpenSslReady", "OSSL_PROVIDER_load legacy", 0);
        logWarning("LxXCrypt: DES-CBC and RC4 are unavailable: ", "legacy provider not loaded");
    }
    loaded = &providers;
}

} // namespace

void ensureOpenSslReady() noexcept {
    try {
        std::call_once(readyOnce, loadProviders);
    } catch (...) {
        logError("LxXCrypt: OpenSSL set-up failed", "");
    }
}

bool legacyProviderLoaded() noexcept {
    ensureOpenSslReady();
    return loaded != nullptr && loaded->legacyProvider != nullptr;
}

} // namespace kora::component
