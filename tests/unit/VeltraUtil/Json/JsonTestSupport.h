#pragma once
// Small helpers for the JsonMap tests: owned results as std::optional<std::string>.
#include <cstdlib>
#include <optional>
#include <string>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/JsonMap.h"

namespace kora::test {

// Takes a malloc'd text (or nullptr) and frees it.
inline std::optional<std::string> take(char* text) {
    const HeapText owner(text);
    if (!owner) return std::nullopt;
    return std::string(owner.get());
}

inline JsonMapPtr parse(const std::string& text) {
    return JsonMapPtr(parseJsonMap(text.c_str()));
}

inline std::optional<std::string> valueOf(const JsonMap* map, const char* key) {
    return take(getJsonMapValue(map, key));
}

// {"k0": "v0", ...} with n members named k0..k(n-1).
inline std::string objectWithMembers(int n) {
    std::string text = "{";
    for (int i = 0; i < n; ++i) {
        if (i > 0) text += ",";
        text += "\"k" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"";
    }
    return text + "}";
}

} // namespace kora::test
