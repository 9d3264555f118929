#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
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
constexpr std::size_t base64EncodedLength(std::size_t n) { return (n + 2) / 3 * 4; }

// Decodes until the first character outside the alphabet ('=' padding and the end of
// the text both end it); a trailing partial group yields the whole bytes it holds.
std::vector<std::uint8_t> base64DecodePrefix(std::string_view text);

} // namespace kora
