// BinarySearchVeltraJsonMap and the missing-key tracking behind every lookup.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "Json/JsonMapInternal.h"

bool jsonKeyCheckActive = false;
int jsonKeyCheckError = 0;

namespace kora::json {
namespace {

// While the adapter reads method parameters, a missing parameter is logged and recorded.
// Keys of the system's own (flags, the shared secret, "Veltra..." names) and the
// "topui" settings are optional and never count.
void trackMiss(const KeyView& key) noexcept {
    if (!jsonKeyCheckActive || keyContains(key, "Veltra") || keyContains(key, "topui")) return;
    try {
        std::string name(key.head);
        name += key.tail;
        logWarning("Json map key not found: ", name.c_str());
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
    }
    jsonKeyCheckError = result::kJsonKeyNotFound;
}

int floorHalf(int sum) noexcept {
    return sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
}

// The recursive binary search over entries low..high. order(key) is negative when the
// entry's key sorts before the wanted one, positive when after, 0 when it is found.
template <class Order>
int search(const JsonMap& map, int count, int low, int high, const Order& order) noexcept {
    const int mid = floorHalf(low + high);
    if (mid < 0 || mid >= count) return -1;
    const int comparison = order(map.entries[mid].key);
    if (comparison == 0) return mid;
    if (low >= high) return -1;
    if (comparison < 0) return mid + 1 < count ? search(map, count, mid + 1, high, order) : -1;
    return mid - 1 >= 0 ? search(map, count, low, mid - 1, order) : -1;
}

} // namespace

int usedEntries(const JsonMap& map) noexcept {
    return map.count < 0 ? 0 : (map.count > kJsonMapCapacity ? kJsonMapCapacity : map.count);
}

void sortEntries(JsonMap& map) noexcept {
    std::sort(map.entries, map.entries + usedEntries(map),
              [](const JsonMapEntry& a, const JsonMapEntry& b) { return compareKeys(a.key, b.key) < 0; });
}

int findEntry(const JsonMap& map, int low, int high, const KeyView& key) noexcept {
    const int count = usedEntries(map);
    const auto order = [&key](const char* stored) { return compareKeys(stored, key); };
    const int found = count > 0 && low >= 0 && high < count ? search(map, count, low, high, order) : -1;
    if (found < 0) trackMiss(key);
    return found;
}

bool mayFindKeyWithPrefix(const JsonMap& map, const KeyView& prefix) noexcept {
    const int count = usedEntries(map);
    const auto order = [&prefix](const char* stored) { return compareKeyWithPrefix(stored, prefix); };
    return count > 0 && search(map, count, 0, count - 1, order) >= 0;
}

std::optional<std::string_view> entryText(const JsonMapEntry& entry) noexcept {
    if (entry.value != nullptr) return std::string_view(entry.value);
    if (entry.binaryValue == nullptr) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(entry.binaryValue);
    const void* zero = std::memchr(bytes, 0, entry.binaryLength);
    return std::string_view(bytes, zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - bytes)
                                        : entry.binaryLength);
}

} // namespace kora::json

char* BinarySearchVeltraJsonMap(const JsonMap* map, int low, int high, const char* key) {
    if (map == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVeltraJson");
        return nullptr;
    }
    if (key == nullptr) {
        KV_LOG_NULL_PARAMETER("inputKey");
        return nullptr;
    }
    const int found = kora::json::findEntry(*map, low, high, kora::json::KeyView{key});
    if (found < 0) return nullptr;
    const JsonMapEntry& entry = map->entries[found];
    if (entry.value != nullptr) {
        char* copy = kora::copyText(entry.value);
        if (copy == nullptr) KV_LOG_ALLOCATION_FAILURE();
        return copy;
    }
    if (entry.binaryValue == nullptr) return nullptr;
    // The bytes as they are, plus a zero byte so that text readers stop inside the copy.
    auto* copy = static_cast<char*>(std::malloc(std::size_t{entry.binaryLength} + 1));
    if (copy == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    std::memcpy(copy, entry.binaryValue, entry.binaryLength);
    copy[entry.binaryLength] = '\0';
    return copy;
}
