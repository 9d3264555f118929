// Choice of the handler: by "VeltraFunctionIndex" when it names the same function, else
// by name through the sorted table.
#include <cstring>
#include <string>
#include <strings.h>

#include "AdapterState.h"
#include "VeltraUtil/Log.h"

namespace kora::adapter {
namespace {

// The three negative indexes select the system functions directly; they are tested before the
// component table so that they never index into it.
constexpr int kIndexRelease = -3;
constexpr int kIndexUnlock = -2;
constexpr int kIndexGetVersion = -1;

// Folds the strcasecmp result to -1, 0 or 1, the same comparison initAdapter sorts the map with,
// so the search and the sort agree on order.
int compareNames(const char* a, const char* b) {
    const int result = strcasecmp(a, b);
    return (result > 0) - (result < 0);
}

} // namespace

// A binary search over the inclusive window [low, high] of a table sorted case-insensitively. It
// returns the matching entry or null. The loop stops on an empty table or a window outside the
// table. For example, with 3 entries and a window of [0, 2], mid is 1; a name that sorts after
// entry 1 moves low to 2, and entry 2 is tested next.
const AdapterMapEntry* BinarySearchVeltraAdapterMap(const std::vector<AdapterMapEntry>& table, const char* name,
                                                    int low, int high) {
    const int count = static_cast<int>(table.size());
    while (count > 0 && low >= 0 && high < count && low <= high) {
        const int mid = (low + high) / 2;
        const AdapterMapEntry& entry = table[static_cast<std::size_t>(mid)];
        if (strcasecmp(entry.name.data(), name) == 0) return &entry;
        // A one-entry window whose entry did not match leaves nothing to search.
        if (low >= high) return nullptr;
        // Names are kept at most 127 characters; a longer wanted name is compared cut.
        const std::string cut(name, strnlen(name, kFunctionNameSize - 1));
        const int order = compareNames(entry.name.data(), cut.c_str());
        if (order < 0) {
            if (mid + 1 >= count) return nullptr;
            low = mid + 1;
        } else if (order > 0) {
            // Because low < high holds here, a sum below 2 means the window is [0, 1] and mid is
            // 0, so no entry sorts before the wanted name.
            if (low + high < 2) return nullptr;
            high = mid - 1;
        } else {
            logWarning("BinarySearchVeltraAdapterMap Compare_Same!", "");
            return nullptr;
        }
    }
    return nullptr;
}

// The handler is chosen first by index and then by name. When neither finds it, the answer is
// kNoSuchFunction.
void dispatchAdapterFunction(const JsonMap* request, const char* functionName) {
    if (request == nullptr) {
        KV_LOG_NULL_PARAMETER("JsonMap");
        return;
    }
    if (functionName == nullptr) {
        KV_LOG_NULL_PARAMETER("FunctionName");
        return;
    }
    auto& state = adapterState();
    const int index = getJsonMapInt(request, "VeltraFunctionIndex");
    logNormal("FunctionIndex: ", index);
    switch (index) {
    case kIndexRelease: Veltra_Release(request, nullptr); return;
    case kIndexUnlock: Veltra_Unlock(request, nullptr); return;
    case kIndexGetVersion: Veltra_GetVersion(request, nullptr); return;
    default: break;
    }

    const int componentCount = static_cast<int>(state.componentIndex.size());
    // Indexes -3 to -1 have already returned, so the other branch sees only 0 to componentCount -
    // 1.
    if (index < kIndexRelease || index >= componentCount) {
        logWarning("FunctionIndex: ", "Out of range");
    } else {
        const AdapterMapEntry& entry = state.componentIndex[static_cast<std::size_t>(index)];
        // The index is used only when the entry at that position has the requested name, compared
        // case-insensitively. Any other index falls through to the name search.
        if (strcasecmp(entry.name.data(), functionName) == 0) {
            entry.handler(request, entry.member);
            return;
        }
        logWarning("VeltraFunctionIndex is not match with adapter", "");
        logWarning("FunctionName from web: ", functionName);
        logWarning("FunctionName in adapter: ", entry.name.data());
    }
    logWarning("FunctionIndex mode: ", "Fail");
    logNormal("Function search name mode: ", functionName);

    if (state.adapterMap.empty()) {
        KV_LOG_NULL_PARAMETER("inputVeltraJson");
    } else if (const auto* found = BinarySearchVeltraAdapterMap(state.adapterMap, functionName, 0,
                                                                static_cast<int>(state.adapterMap.size()) - 1)) {
        found->handler(request, found->member);
        return;
    }
    logWarning("Function name does not match: ", functionName);
    setAdapterResultCode(kNoSuchFunction);
}

} // namespace kora::adapter
