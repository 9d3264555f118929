#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kora {

std::string base64Encode(std::span<const std::uint8_t> bytes);
inline std::string base64Encode(std::string_view text) {
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Length of the encoded text for n input bytes.
constexpr std::size_t base64EncodedLength(std::size_t n) {
    return (n + 2) / 3 * 4;
}

// Decodes until the first character outside the alphabet ('=' padding and the end of
// the text both end it); a trailing partial group yields the whole bytes it holds.
std::vector<std::uint8_t> base64DecodePrefix(std::string_view text);

// ---- the same without allocating, for callers that own the output buffer ----

// Writes exactly base64EncodedLength(bytes.size()) characters (no NUL) to out.
void base64EncodeInto(std::span<const std::uint8_t> bytes, char* out) noexcept;

// Bytes base64DecodePrefix can produce at most from n characters.
constexpr std::size_t base64DecodedMaxLength(std::size_t n) {
    return n / 4 * 3 + 2;
}

// base64DecodePrefix into out, which holds base64DecodedMaxLength(text.size()) bytes;
// returns the number of bytes written.
std::size_t base64DecodePrefixInto(std::string_view text, std::uint8_t* out) noexcept;

// The form escapes of base64 undone: "%2B", "%2F" and "%3D" become "+", "/" and "=";
// every other character is copied. out holds at least text.size() bytes and must not
// overlap text; returns the number of bytes written.
std::size_t unescapeBase64Percent(std::string_view text, char* out) noexcept;

} // namespace kora
