// decodeJsonMapValue: undoing the wrapping that a value's companion flags describe.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VeltraUtil/Base64.h"
#include "VeltraUtil/Log.h"
#include "Json/JsonMapInternal.h"

namespace kora::json {
namespace {

constexpr std::string_view kSlashPlaceholder = "==VeltraSlash==";

char* copyOrReport(std::string_view text) noexcept {
    char* copy = copyText(text);
    if (copy == nullptr) KV_LOG_ALLOCATION_FAILURE();
    return copy;
}

// Every occurrence of `from`, left to right and not overlapping, replaced by one `to`.
char* replaceAll(std::string_view text, std::string_view from, char to) noexcept {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    char* write = out;
    std::size_t at = 0;
    for (std::size_t found; (found = text.find(from, at)) != std::string_view::npos;
         at = found + from.size()) {
        std::memcpy(write, text.data() + at, found - at);
        write += found - at;
        *write++ = to;
    }
    std::memcpy(write, text.data() + at, text.size() - at);
    write[text.size() - at] = '\0';
    return out;
}

// The decoded bytes followed by one zero byte.
char* decodeBase64Value(std::string_view raw) noexcept {
    HeapText unescaped;
    std::string_view base64 = raw;
    if (raw.find('%') != std::string_view::npos) {
        unescaped.reset(static_cast<char*>(std::malloc(raw.size() + 1)));
        if (!unescaped) {
            KV_LOG_ALLOCATION_FAILURE();
            return nullptr;
        }
        base64 = std::string_view(unescaped.get(), unescapeBase64Percent(raw, unescaped.get()));
    }
    auto* out = static_cast<char*>(std::malloc(base64DecodedMaxLength(base64.size()) + 1));
    if (out == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    const std::size_t length = base64DecodePrefixInto(base64, reinterpret_cast<std::uint8_t*>(out));
    out[length] = '\0';
    return out;
}

} // namespace

// A flag's value counts only when it fits an 8-byte buffer with its terminator and that
// buffer reads "true" in any case; both together mean exactly four characters that match.
bool flagIsTrue(const JsonMap& map, std::string_view key, const char* suffix) noexcept {
    const int found = findEntry(map, KeyView{key, suffix});
    if (found < 0) return false;
    const std::optional<std::string_view> value = entryText(map.entries[found]);
    return value && equalsIgnoringCase(*value, "true");
}

// What the four companion suffixes begin with.
constexpr std::string_view kCompanionPrefix = "_Veltra";
static_assert(std::string_view(kJsonEncryptFlagSuffix).starts_with(kCompanionPrefix) &&
              std::string_view(kJsonBackslashFlagSuffix).starts_with(kCompanionPrefix) &&
              std::string_view(kJsonSlashFlagSuffix).starts_with(kCompanionPrefix) &&
              std::string_view(kJsonBase64FlagSuffix).starts_with(kCompanionPrefix));

char* decodeValue(const JsonMap& map, std::string_view key, std::string_view raw) noexcept {
    // Most values have no companion at all: one search for their common prefix then
    // stands in for the four flag lookups, which would all miss.
    if (!mayFindKeyWithPrefix(map, KeyView{key, kCompanionPrefix})) return copyOrReport(raw);
    // The first flag that holds "true" decides; the others are not looked at.
    if (flagIsTrue(map, key, kJsonEncryptFlagSuffix)) return decryptParameterValue(map, raw);
    if (flagIsTrue(map, key, kJsonBackslashFlagSuffix)) return replaceAll(raw, "*", '\\');
    if (flagIsTrue(map, key, kJsonSlashFlagSuffix)) return replaceAll(raw, kSlashPlaceholder, '\\');
    if (flagIsTrue(map, key, kJsonBase64FlagSuffix)) return decodeBase64Value(raw);
    return copyOrReport(raw);
}

} // namespace kora::json

char* decodeJsonMapValue(const JsonMap* map, const char* key, const char* rawValue) {
    if (rawValue == nullptr) {
        KV_LOG_NULL_PARAMETER("inputValue");
        return nullptr;
    }
    if (map == nullptr || key == nullptr) {
        KV_LOG_NULL_PARAMETER(map == nullptr ? "inputVeltraJson" : "inputKey");
        char* copy = kora::copyText(rawValue);
        if (copy == nullptr) KV_LOG_ALLOCATION_FAILURE();
        return copy;
    }
    return kora::json::decodeValue(*map, key, rawValue);
}
