/*
 * Builds the page-side request text and decodes answers. jsonObject and postParameter produce the
 * form body, and decodeResultBody turns an answer back into a map of decoded values.
 */
#include "RequestCoding.h"

#include "VeltraUtil/Base64.h"
#include "VeltraUtil/JsonMap.h"

namespace kora::test {

namespace {

std::string jsonString(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // Only a quote or a backslash gets a backslash before it, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool isEmptyObject(std::string_view body) {
    std::string compact;
    for (const char c : body)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') compact += c;
    return compact == "{}";
}

} // namespace

std::string jsonObject(const JsonMembers& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1) text += ",";
        text += jsonString(key) + ":" + jsonString(value);
    }
    return text + "}";
}

std::string formEscaped(std::string_view base64Text) {
    std::string escaped;
    for (const char c : base64Text) {
        switch (c) {
        case '+': escaped += "%2B"; break;
        case '/': escaped += "%2F"; break;
        case '=': escaped += "%3D"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string postParameter(std::string_view json) {
    return "Parameter=" + formEscaped(kora::base64Encode(json));
}

std::optional<std::map<std::string, std::string>> decodeResultBody(std::string_view body) {
    // An empty object yields an empty map without going through the parser.
    if (isEmptyObject(body)) return std::map<std::string, std::string>{};
    const std::string text(body);
    const kora::JsonMapPtr map(parseJsonMap(text.c_str()));
    if (!map) return std::nullopt;
    std::map<std::string, std::string> values;
    for (int i = 0; i < map->count; ++i) {
        const auto& entry = map->entries[i];
        // Entries without a key are skipped, a missing value decodes as empty text, and a repeated
        // key keeps its last value.
        if (entry.key == nullptr) continue;
        const auto bytes = kora::base64DecodePrefix(entry.value ? entry.value : "");
        values[entry.key] = std::string(bytes.begin(), bytes.end());
    }
    return values;
}

} // namespace kora::test
