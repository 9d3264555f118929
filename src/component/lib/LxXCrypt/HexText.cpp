// Hexadecimal text of bytes: two uppercase digits per byte out; pairs of digits in either
// case in, with a trailing odd digit ignored.
#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

std::string hexUpper(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 15]);
    }
    return text;
}

int hexDecode(std::string_view text, Bytes& out) {
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = digitValue(text[i]);
        const int low = digitValue(text[i + 1]);
        if (high < 0 || low < 0) return kBadHex;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    out = std::move(bytes);
    return kOk;
}

} // namespace kora::component
