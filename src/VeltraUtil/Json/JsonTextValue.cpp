// getJsonTextValue: one member of a small JSON text (the inter-process messages) without
// building a record.
#include <array>
#include <cstdlib>
#include <mutex>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"
#include "VeltraUtil/Log.h"
#include "Json/JsmnTokenizer.h"
#include "Json/JsonKey.h"

namespace {

// One token array for the whole process; the mutex keeps two callers from sharing it.
constexpr std::size_t kTextTokenCount = 64;
std::array<kora::json::Token, kTextTokenCount> textTokens;
std::mutex textTokensMutex;

std::string_view tokenText(std::string_view text, const kora::json::Token& token) noexcept {
    if (token.start < 0 || token.end <= token.start) return {};
    return text.substr(static_cast<std::size_t>(token.start),
                       static_cast<std::size_t>(token.end - token.start));
}

// The value's bytes with every backslash-quote pair made a plain quote.
char* copyWithoutQuoteEscapes(std::string_view value) noexcept {
    auto* out = static_cast<char*>(std::malloc(value.size() + 1));
    if (out == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
    char* write = out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '"') ++i;
        *write++ = value[i];
    }
    *write = '\0';
    return out;
}

} // namespace

char* getJsonTextValue(const char* inputJSONObj, const char* key) {
    if (inputJSONObj == nullptr) {
        KV_LOG_NULL_PARAMETER("inputJSONObj");
        return nullptr;
    }
    if (key == nullptr) {
        KV_LOG_NULL_PARAMETER("inputKey");
        return nullptr;
    }
    const std::string_view text(inputJSONObj);
    std::unique_lock lock(textTokensMutex, std::defer_lock);
    try {
        lock.lock();
    } catch (...) {
        return nullptr;
    }
    const int count = kora::json::tokenizeJson(text, textTokens);
    if (count < 2) return nullptr;
    // Keys are tokens 1, 3, 5, ...; the first non-empty one that matches picks the next token.
    for (int i = 1; i + 1 < count; i += 2) {
        const std::string_view name = tokenText(text, textTokens[static_cast<std::size_t>(i)]);
        if (name.empty() || !kora::json::equalsIgnoringCase(name, key)) continue;
        const std::string_view value = tokenText(text, textTokens[static_cast<std::size_t>(i + 1)]);
        return value.empty() ? nullptr : copyWithoutQuoteEscapes(value);
    }
    return nullptr;
}
