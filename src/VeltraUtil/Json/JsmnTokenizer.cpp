// The one translation unit that compiles jsmn. jsmn.h is header-only: unless JSMN_HEADER
// is defined it carries the definitions of jsmn_init and jsmn_parse, so it may be
// included in exactly one .cpp. JSMN_STATIC keeps those definitions private to this file.
// Non-strict mode and no parent links are what the record's pairing rules expect.
#include "Json/JsmnTokenizer.h"

#include <array>
#include <climits>

#define JSMN_STATIC
#include <jsmn.h>

#if defined(JSMN_STRICT) || defined(JSMN_PARENT_LINKS)
#error "the record expects jsmn in non-strict mode without parent links"
#endif

#include "VeltraUtil/JsonMap.h"

namespace kora::json {

int tokenizeJson(std::string_view text, std::span<Token> tokens) noexcept {
    // Offsets are ints in jsmn; longer texts cannot be described.
    if (text.size() > static_cast<std::size_t>(INT_MAX) || tokens.size() > kJsonMapTokenCount)
        return JSMN_ERROR_NOMEM;
    std::array<jsmntok_t, kJsonMapTokenCount> raw;
    jsmn_parser parser;
    jsmn_init(&parser);
    const int count =
        jsmn_parse(&parser, text.data(), text.size(), raw.data(), static_cast<unsigned int>(tokens.size()));
    for (int i = 0; i < count; ++i) {
        const jsmntok_t& from = raw[static_cast<std::size_t>(i)];
        tokens[static_cast<std::size_t>(i)] = Token{static_cast<TokenKind>(from.type), from.start, from.end};
    }
    return count;
}

} // namespace kora::json
