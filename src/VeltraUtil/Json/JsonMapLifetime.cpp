// newJsonMap and freeJsonMap: one zero-filled block, plus one allocation per text.
#include <cstdlib>

#include "Json/JsonMapInternal.h"

JsonMap* newJsonMap() {
    return static_cast<JsonMap*>(std::calloc(1, sizeof(JsonMap)));
}

// Values (and the source text that holds them too) may be PINs or the shared secret:
// they are zeroed before they are released.
void freeJsonMap(JsonMap* map) {
    if (map == nullptr) return;
    const int count = kora::json::usedEntries(*map);
    for (int i = 0; i < count; ++i) {
        JsonMapEntry& entry = map->entries[i];
        std::free(entry.key);
        kora::wipeAndFree(entry.value);
        kora::secureWipe(entry.binaryValue, entry.binaryLength);
        std::free(entry.binaryValue);
    }
    kora::wipeAndFree(map->sourceText);
    std::free(map);
}
