// The component's base64 forms: line-broken (a line feed after every 64 characters and
// at the end), single-line, and PEM armour around the line-broken form.
#include <algorithm>

#include "LxXCrypt/TextEncoding.h"
#include "VeltraUtil/Base64.h"

namespace kora::component {
namespace {

constexpr std::size_t kLineLength = 64;
constexpr std::size_t kBytesPerLine = kLineLength / 4 * 3;

} // namespace

std::string base64EncodeLines(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const std::size_t characters = base64EncodedLength(bytes.size());
    std::string text(characters + (characters + kLineLength - 1) / kLineLength, '\0');
    char* out = text.data();
    while (!bytes.empty()) {
        const auto line = bytes.first(std::min(bytes.size(), kBytesPerLine));
        base64EncodeInto(line, out);
        out += base64EncodedLength(line.size());
        *out++ = '\n';
        bytes = bytes.subspan(line.size());
    }
    return text;
}

std::string base64EncodeSingleLine(std::span<const std::uint8_t> bytes) {
    return base64Encode(bytes);
}

std::string pemArmour(std::span<const std::uint8_t> bytes, std::string_view label) {
    std::string text;
    text.append("-----BEGIN ").append(label).append("-----\n");
    text.append(base64EncodeLines(bytes));
    text.append("-----END ").append(label).append("-----\n");
    return text;
}

} // namespace kora::component
