/*
 * Turns each byte into two lower-case hex digits, high half first, so {0x0a, 0xff} gives "0aff".
 * Empty input gives an empty string.
 */
#pragma once
// Lower-case hexadecimal text of bytes.
#include <string>
#include <string_view>

namespace kora::test {

template <class Bytes>
std::string hexText(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const auto byte : bytes) {
        const auto b = static_cast<unsigned char>(byte);
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

} // namespace kora::test
