// parseJsonMap: JSON text to a sorted record.
#include <array>
#include <cstring>
#include <string>

#include "VeltraUtil/Log.h"
#include "Json/JsmnTokenizer.h"
#include "Json/JsonMapInternal.h"

using kora::json::Token;

namespace {

std::string_view tokenText(std::string_view text, const Token& token) noexcept {
    if (token.start < 0 || token.end < token.start) return std::string_view("");
    return text.substr(static_cast<std::size_t>(token.start),
                       static_cast<std::size_t>(token.end - token.start));
}

} // namespace

JsonMap* parseJsonMap(const char* inputJsonStr) {
    if (inputJsonStr == nullptr) {
        KV_LOG_NULL_PARAMETER("inputJsonStr");
        return nullptr;
    }
    const std::string_view text(inputJsonStr);
    std::array<Token, kJsonMapTokenCount> tokens;
    const int tokenCount = kora::json::tokenizeJson(text, tokens);
    if (tokenCount < 2) {
        logError("jsmn parse error", "");
        // Only the length: the text is a request, PINs and data to sign included.
        logError("Error json: ", ("length " + std::to_string(text.size())).c_str());
        return nullptr;
    }

    kora::JsonMapPtr map(newJsonMap());
    if (!map) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    // Pairs are counted from the end: (n-2, n-1), (n-4, n-3), ... while the key token is
    // not token 0. Token 0 is not checked to be an object and values may be containers:
    // a nested object or array gives its raw text, and its inner tokens pair up too.
    // 257 tokens leave at most 128 pairs, so the table cannot overflow.
    for (int keyIndex = tokenCount - 2; keyIndex >= 1; keyIndex -= 2) {
        const std::string_view key = tokenText(text, tokens[static_cast<std::size_t>(keyIndex)]);
        // A member named by the empty string cannot be told apart from a missing key by
        // any lookup; it is left out and the other members are kept.
        if (key.empty()) continue;
        const std::string_view value = tokenText(text, tokens[static_cast<std::size_t>(keyIndex + 1)]);

        kora::HeapText keyCopy(kora::copyText(key));
        kora::HeapText valueCopy(keyCopy ? unescapeJsonValue(value.data(), value.size()) : nullptr);
        if (!keyCopy || !valueCopy) {
            // Out of memory: the pairs taken so far are handed back as they stand,
            // unsorted and without the source text.
            KV_LOG_ALLOCATION_FAILURE();
            return map.release();
        }
        JsonMapEntry& entry = map->entries[map->count++];
        entry.key = keyCopy.release();
        entry.value = valueCopy.release();
    }

    kora::json::sortEntries(*map);
    map->sourceText = kora::copyText(text);
    if (map->sourceText == nullptr) KV_LOG_ALLOCATION_FAILURE();
    return map.release();
}
