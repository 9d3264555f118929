/*
 * Builds one JsonMap per call with the function name and index from rowOf, the key-check flag, and
 * for unlock only the caller's origin as url. It sends the map through the adapter's map entry
 * when that entry is bound. Without it, only the unlock goes out, as JSON text from plainJsonText
 * through the string entry. The answer is copied into a std::string before the call returns.
 */
#include "SessionHandshake.h"

#include <string_view>

#include "VeltraUtil/JsonMap.h"

namespace kora::session {

namespace {

struct HandshakeRow {
    const char* functionName;
    const char* functionIndex;
};

// Gives each kind the adapter function name and the index text sent with it; a value outside the
// enum gives empty strings.
constexpr HandshakeRow rowOf(Handshake kind) {
    switch (kind) {
    case Handshake::unlock: return {"Veltra_Unlock", "-2"};
    case Handshake::version: return {"Veltra_GetVersion", "-1"};
    case Handshake::release: return {"Veltra_Release", "-3"};
    }
    return {"", ""};
}

// Only the quote and the backslash are escaped: a"b is written as "a\"b".
void appendQuoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
}

// The map as a plain JSON object, for an adapter that only reads JSON text.
std::string plainJsonText(const JsonMap& map) {
    std::string text = "{";
    for (int i = 0; i < map.count; ++i) {
        const auto& entry = map.entries[i];
        if (entry.key == nullptr || entry.value == nullptr) continue;
        // A comma goes before every pair except the first, because text is still just "{" until a
        // pair has been written.
        if (text.size() > 1) text += ", ";
        appendQuoted(text, entry.key);
        text += ": ";
        appendQuoted(text, entry.value);
    }
    return text + "}";
}

} // namespace

std::optional<std::string> callHandshake(const AdapterModule& module, Handshake kind, const char* origin) {
    const HandshakeRow row = rowOf(kind);
    const JsonMapPtr map(newJsonMap());
    if (!map) return std::nullopt;
    setJsonMapValue(map.get(), "functionname", row.functionName);
    if (kind == Handshake::unlock) setJsonMapValue(map.get(), "url", origin);
    setJsonMapValue(map.get(), "AdapterJsonKeyCheck", "true");
    setJsonMapValue(map.get(), "VeltraFunctionIndex", row.functionIndex);

    const char* answer = nullptr;
    if (module.mapEntry() != nullptr) {
        answer = module.mapEntry()(map.get(), row.functionName);
    } else if (module.stringEntry() != nullptr && kind == Handshake::unlock) {
        const std::string text = plainJsonText(*map);
        answer = module.stringEntry()(text.c_str());
    }
    // A null answer, or no usable entry for this kind, gives none.
    if (answer == nullptr) return std::nullopt;
    return std::string(answer);
}

} // namespace kora::session
