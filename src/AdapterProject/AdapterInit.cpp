// Start-up of one adapter copy: the component object, the function table and the
// unlock list.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "AdapterState.h"
#include "VeltraUtil/DomainListSetting.h"
#include "kv/BuildSettings.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/checkURL.h"
#include "com/ComPtr.h"
#include "com/Runtime.h"

namespace kora::adapter {
namespace {

using namespace kora::com;

void logBuildStamp() {
    logNormal("Adatper compile date: ", __DATE__);
    logNormal("Adatper compile time: ", __TIME__);
}

// Lower-cases character by character; a name that is a prefix of another sorts first.
int compareFunctionNames(const char* a, const char* b) {
    // Same folding as the dispatch comparison; only the sign is used.
    const int result = strcasecmp(a, b);
    return (result > 0) - (result < 0);
}

// The entry is added unless the name is null, the name is already present (compared
// case-insensitively), or the table holds 1024 entries. snprintf keeps at most 127 characters of
// the name plus the NUL.
bool registerAdapterFunction(std::vector<AdapterMapEntry>& table, AdapterHandler handler, const char* name,
                             const component::InterfaceMember* member) {
    if (name == nullptr) {
        KV_LOG_NULL_PARAMETER("inputFunctionName");
        return false;
    }
    for (const auto& entry : table) {
        if (strcasecmp(entry.name.data(), name) == 0) {
            logWarning("Function name already exist: ", name);
            return false;
        }
    }
    if (table.size() >= static_cast<std::size_t>(kAdapterMapCapacity)) {
        logWarning("Adapter map is full: ", name);
        return false;
    }
    AdapterMapEntry entry;
    std::snprintf(entry.name.data(), entry.name.size(), "%s", name);
    entry.handler = handler;
    entry.member = member;
    table.push_back(entry);
    logNormal("Enable adapter func: ", name);
    return true;
}

bool createComponent(AdapterState& state) {
    // An earlier component is released before a new one is created, so a repeated start-up holds
    // only one reference.
    if (state.component) {
        state.component->Release();
        state.component = nullptr;
    }
    ComPtr<IUnknown> unknown;
    // Create, run and query are chained, and each step runs only when the one before it succeeded.
    // ComPtr releases the IUnknown on return, while the queried interface's reference stays in
    // state.component.
    HRESULT hr = CoCreateInstance(component::CLSID_KoraLxGPKICrypt, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  unknown.putVoid());
    if (SUCCEEDED(hr)) hr = OleRun(unknown.get());
    void* crypt = nullptr;
    if (SUCCEEDED(hr)) hr = unknown->QueryInterface(component::IID_IKoraLxGPKICrypt, &crypt);
    if (FAILED(hr) || crypt == nullptr) {
        logError("Component init error!", "");
        return false;
    }
    state.component = static_cast<component::IKoraLxGPKICrypt*>(crypt);
    return true;
}

} // namespace

// Once initialised, this returns at once. Veltra_Release clears the flag, so the next call starts
// up again.
bool initAdapter() {
    auto& state = adapterState();
    if (state.initialised) return true;

    setLogPrefixOverride(kAdapterName);
    setLog(kAdapterName);
    logNormal("Init adapter: ", kAdapterName);
    logBuildStamp();

    // COM is initialised once per copy. The flag records success, so release uninitialises only a
    // COM that was actually initialised.
    if (!state.comInitialised) state.comInitialised = SUCCEEDED(CoInitialize(nullptr));
    if (!createComponent(state)) {
        setAdapterResultCode(kComponentInitError);
        return false;
    }

    setUnlockURL(readDomainListSetting(kAdapterDomainsFile, KV_ADAPTER_ALLOWED_DOMAINS).c_str());
    // Each start-up clears the unlock, so a page must call Veltra_Unlock again.
    state.componentUnlocked = false;

    state.adapterMap.clear();
    state.adapterMap.reserve(kAdapterMapCapacity);
    for (const auto& member : component::interfaceMembers())
        registerAdapterFunction(state.adapterMap, callComponentMember, member.name, &member);
    // The copy is taken before the system functions are added and before the sort. Position i
    // therefore follows the order of interfaceMembers, which VeltraFunctionIndex refers to.
    state.componentIndex = state.adapterMap;

    registerAdapterFunction(state.adapterMap, Veltra_GetVersion, "Veltra_GetVersion", nullptr);
    registerAdapterFunction(state.adapterMap, Veltra_Release, "Veltra_Release", nullptr);
    registerAdapterFunction(state.adapterMap, Veltra_Unlock, "Veltra_Unlock", nullptr);

    // Without this sort, the binary search in dispatchAdapterFunction would miss entries.
    std::sort(state.adapterMap.begin(), state.adapterMap.end(), [](const auto& a, const auto& b) {
        return compareFunctionNames(a.name.data(), b.name.data()) < 0;
    });

    logNormal("Success enable:", "");
    logNormal("\tComponent api: ", static_cast<int>(state.componentIndex.size()));
    // The map size minus the component count gives the number of system functions, which is 3 when
    // all three registered.
    logNormal("\tSystem api: ", static_cast<int>(state.adapterMap.size() - state.componentIndex.size()));
    state.initialised = true;
    return true;
}

} // namespace kora::adapter
