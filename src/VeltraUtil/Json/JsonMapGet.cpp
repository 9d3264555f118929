// getJsonMapValue and its typed forms.
#include <climits>
#include <cstdlib>

#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

namespace {

bool checkArguments(const JsonMap* map, const char* key) noexcept {
    if (map == nullptr) {
        KV_LOG_NULL_PARAMETER("inputVeltraJson");
        return false;
    }
    if (key == nullptr) {
        KV_LOG_NULL_PARAMETER("inputKey");
        return false;
    }
    return true;
}

} // namespace

// The same as BinarySearchVeltraJsonMap followed by decodeJsonMapValue, without the
// intermediate copy of the stored value.
char* getJsonMapValue(const JsonMap* map, const char* key) {
    if (!checkArguments(map, key)) return nullptr;
    const int found = kora::json::findEntry(*map, kora::json::KeyView{key});
    if (found < 0) return nullptr;
    const std::optional<std::string_view> raw = kora::json::entryText(map->entries[found]);
    if (!raw) return nullptr;
    return kora::json::decodeValue(*map, key, *raw);
}

bool getJsonMapBool(const JsonMap* map, const char* key) {
    if (!checkArguments(map, key)) return false;
    const kora::json::SecretText value(getJsonMapValue(map, key));
    return value && kora::json::equalsIgnoringCase(value.get(), "true");
}

int getJsonMapInt(const JsonMap* map, const char* key) {
    if (!checkArguments(map, key)) return 0;
    const kora::json::SecretText value(getJsonMapValue(map, key));
    if (!value) return 0;
    if (kora::json::equalsIgnoringCase(value.get(), "true")) return 1;
    if (kora::json::equalsIgnoringCase(value.get(), "false")) return 0;
    // Leading white space, an optional sign, then decimal digits; out-of-range numbers
    // stop at the nearest int.
    const long number = std::strtol(value.get(), nullptr, 10);
    if (number > INT_MAX) return INT_MAX;
    if (number < INT_MIN) return INT_MIN;
    return static_cast<int>(number);
}
