// setJsonMapValue and setJsonMapResult: how the service adds results to a record.
#include <cstdio>

#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

// The value is copied before the table is touched, so a failed allocation leaves the map
// unchanged. A null value is stored as a null entry value, which jsonMapToString leaves out.
bool setJsonMapValue(JsonMap* map, const char* key, const char* value) {
    if (map == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVeltraJson");
        return false;
    }
    if (key == nullptr) {
        KV_LOG_NULL_PARAMETER("Key");
        return false;
    }
    kora::HeapText valueCopy;
    if (value != nullptr) {
        valueCopy.reset(kora::copyText(value));
        if (!valueCopy) {
            KV_LOG_ALLOCATION_FAILURE();
            return false;
        }
    }

    const int count = kora::json::usedEntries(*map);
    for (int i = 0; i < count; ++i) {
        JsonMapEntry& entry = map->entries[i];
        // Linear scan over used entries. On a match the key stays the same, so the table needs no
        // re-sorting.
        if (kora::json::compareKeys(entry.key, key) == 0) {
            // The old value is wiped before it is freed, since values may hold secrets.
            kora::wipeAndFree(entry.value);
            entry.value = valueCopy.release();
            return true;
        }
    }

    // A new key needs a free slot; the table is never written past.
    if (count >= kJsonMapCapacity) {
        logWarning("Json map is full: ", key);
        return false;
    }
    kora::HeapText keyCopy(kora::copyText(key));
    if (!keyCopy) {
        KV_LOG_ALLOCATION_FAILURE();
        return false;
    }
    // New keys are appended at the end and then sorted into place, keeping the order that lookups
    // by binary search rely on.
    map->entries[count] = JsonMapEntry{keyCopy.release(), valueCopy.release(), nullptr, 0};
    map->count = count + 1;
    kora::json::sortEntries(*map);
    return true;
}

// Sixteen bytes hold any 32-bit int; for example, -2147483648 needs 11 characters plus the
// terminator.
bool setJsonMapResult(JsonMap* map, int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    return setJsonMapValue(map, "result", text);
}
