/*
 * Holds the one state of this copy as a function-local static and manages its answer text. Each
 * setter frees the previous answer first, so at most one allocated answer exists at a time, and it
 * is wiped before it is freed.
 */
#include "AdapterState.h"

#include <cstdio>
#include <cstdlib>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"

namespace kora::adapter {

AdapterState::~AdapterState() {
    kora::wipeAndFree(adapterResult);
}

AdapterState& adapterState() {
    static AdapterState state;
    return state;
}

void freeAdapterResult() {
    auto& state = adapterState();
    kora::wipeAndFree(state.adapterResult);
    state.adapterResult = nullptr;
}

void setAdapterResult(const char* text) {
    freeAdapterResult();
    auto& state = adapterState();
    state.adapterResult = kora::copyText(text ? text : "");
    if (state.adapterResult == nullptr) KV_LOG_ALLOCATION_FAILURE();
}

void setAdapterResultCode(int code) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", code);
    setAdapterResult(text);
}

} // namespace kora::adapter
