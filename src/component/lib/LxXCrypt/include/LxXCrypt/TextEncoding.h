#pragma once
// Text forms of the component: code-page conversion of COM strings, the three base64
// forms, PEM armour and hexadecimal. COM strings are handled here as UTF-16 text
// (std::u16string); the COM object converts them to and from BSTR.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kora::component {

using Bytes = std::vector<std::uint8_t>;

constexpr int kCodePageBig5 = 950;
constexpr int kCodePageUtf8 = 65001;

// "MS950" in the first five characters (case ignored) selects 950; anything else,
// including a missing name, selects UTF-8.
int codePageFromName(const char* name);

// Code pages other than 950 are taken as UTF-8 (0, 65001 and any unknown number).

// UTF-16 text to bytes in the code page, or nothing when the text is absent, empty or
// cannot be converted (callers treat nothing as a missing argument).
std::optional<std::string> stringToBytes(int codePage, const char16_t* text, std::size_t length);
std::optional<std::string> stringToBytes(int codePage, std::u16string_view text);
// Bytes in the code page to UTF-16 text; each byte that does not convert becomes U+FFFD.
std::u16string bytesToString(int codePage, std::string_view bytes);

// Base64 with a line feed after every 64 characters and at the end (empty for no bytes).
std::string base64EncodeLines(std::span<const std::uint8_t> bytes);
// Base64 on one line, no line feed at all.
std::string base64EncodeSingleLine(std::span<const std::uint8_t> bytes);
// "-----BEGIN label-----\n" + line-broken base64 + "-----END label-----\n".
std::string pemArmour(std::span<const std::uint8_t> bytes, std::string_view label);

// Decodes base64 text, optionally inside PEM armour with one of the ';'-separated labels
// (only looked for when the text, without its surrounding white space, starts with '-').
// The text ends at its first zero byte. CR and LF are skipped, a blank is read as '+',
// the first '=' ends the data. 0 and the bytes, or 5005 (empty), 5008 (malformed base64),
// 5045 (begin line without end line, or empty body). out is untouched on failure.
[[nodiscard]] int base64DecodeArmoured(std::string_view text, std::string_view labels, Bytes& out);

// Two uppercase digits per byte.
std::string hexUpper(std::span<const std::uint8_t> bytes);
// Pairs of hex digits (either case); a trailing odd digit is ignored; 5009 otherwise.
[[nodiscard]] int hexDecode(std::string_view text, Bytes& out);

inline std::span<const std::uint8_t> asBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace kora::component
