#pragma once
// The JSON tokenizer the record is built from, without exposing jsmn's header.
#include <span>
#include <string_view>

namespace kora::json {

enum class TokenKind { Undefined, Object, Array, String, Primitive };

// One token: the bytes text[start, end). Strings exclude their quotes; objects and arrays
// include their brackets.
struct Token {
    TokenKind kind;
    int start;
    int end;
};

// Tokenises text with jsmn in its non-strict mode, without parent links, into at most
// tokens.size() tokens. Returns the number of tokens, or a negative jsmn error (also when
// the text needs more tokens than there are).
[[nodiscard]] int tokenizeJson(std::string_view text, std::span<Token> tokens) noexcept;

} // namespace kora::json
