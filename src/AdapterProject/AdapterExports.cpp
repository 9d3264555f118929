// The adapter's two exports. Each returns the adapter's own result text, valid until the
// next call; never null. No exception leaves the library.
#include <cstdlib>

#include "AdapterState.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"

namespace {

using namespace kora::adapter;

// Every call logs its entry together with the build stamp.
void logEntry(const char* what) {
    logNormal(what, kAdapterName);
    logNormal("Adatper compile date: ", __DATE__);
    logNormal("Adatper compile time: ", __TIME__);
}

// This never returns null. When no handler stored an answer, an allocated empty text is stored and
// returned. The state owns it until the next call frees it.
const char* resultText() {
    auto& state = adapterState();
    if (state.adapterResult == nullptr) state.adapterResult = kora::copyText("");
    return state.adapterResult;
}

void callMethodUnguarded(const char* JSONObj) {
    logEntry("Into adapter: ");
    // Freeing first means that a path returning early answers "" instead of the previous call's
    // answer.
    freeAdapterResult();
    if (JSONObj == nullptr) {
        KV_LOG_NULL_PARAMETER("JSONObj");
        return;
    }
    // A request that does not parse is reported as an allocation failure.
    const kora::JsonMapPtr request(parseJsonMap(JSONObj));
    if (!request) {
        KV_LOG_ALLOCATION_FAILURE();
        return;
    }
    displayJsonMap(request.get());
    const kora::HeapText functionName(getJsonMapValue(request.get(), "FunctionName"));
    if (!functionName) {
        logWarning("Function name is null", "");
        setAdapterResultCode(kNoSuchFunction);
        return;
    }
    // initAdapter does its work once per copy. When it fails it has already stored
    // kComponentInitError as the answer.
    if (initAdapter()) dispatchAdapterFunction(request.get(), functionName.get());
}

void callJsonMapMethodUnguarded(const JsonMap* request, const char* FunctionName) {
    logEntry("Into json map adapter: ");
    freeAdapterResult();
    if (request == nullptr) {
        KV_LOG_NULL_PARAMETER("JsonMap");
        return;
    }
    if (FunctionName == nullptr) {
        KV_LOG_NULL_PARAMETER("FunctionName");
        return;
    }
    if (initAdapter()) dispatchAdapterFunction(request, FunctionName);
}

} // namespace

// Every exception becomes kComponentError, and the answer text is still returned.
extern "C" __attribute__((visibility("default"))) const char* callMethod(const char* JSONObj) {
    try {
        callMethodUnguarded(JSONObj);
    } catch (...) {
        logError("Adapter call failed: ", "callMethod");
        setAdapterResultCode(kComponentError);
    }
    return resultText();
}

extern "C" __attribute__((visibility("default"))) const char* callJsonMapMethod(const JsonMap* request,
                                                                                const char* FunctionName) {
    try {
        callJsonMapMethodUnguarded(request, FunctionName);
    } catch (...) {
        logError("Adapter call failed: ", "callJsonMapMethod");
        setAdapterResultCode(kComponentError);
    }
    return resultText();
}
