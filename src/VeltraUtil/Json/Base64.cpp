// Base64 with the RFC 4648 alphabet: encoding with '=' padding, and prefix decoding that
// stops at the first character outside the alphabet.
#include "VeltraUtil/Base64.h"

#include <array>

namespace kora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0x80;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto &entry : table)
        entry = kNotInAlphabet;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = makeDecodeTable();

} // namespace

void base64EncodeInto(std::span<const std::uint8_t> bytes, char *out) noexcept {
    const std::uint8_t *in = bytes.data();
    std::size_t left = bytes.size();
    while (left >= 3) {
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = kAlphabet[(group >> 6) & 63];
        out[3] = kAlphabet[group & 63];
        in += 3;
        out += 4;
        left -= 3;
    }
    if (left > 0) {
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | (left == 2 ? std::uint32_t{in[1]} << 8 : 0);
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = left == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out[3] = '=';
    }
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string text(base64EncodedLength(bytes.size()), '\0');
    base64EncodeInto(bytes, text.data());
    return text;
}

std::size_t base64DecodePrefixInto(std::string_view text, std::uint8_t *out) noexcept {
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::uint8_t *const start = out;
    std::size_t i = 0;
    // Whole groups of four alphabet characters.
    for (; i + 4 <= size; i += 4) {
        const std::uint8_t a = kDecode[in[i]], b = kDecode[in[i + 1]], c = kDecode[in[i + 2]],
                           d = kDecode[in[i + 3]];
        if ((a | b | c | d) & kNotInAlphabet) break;
        const std::uint32_t group =
            std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        out[0] = static_cast<std::uint8_t>(group >> 16);
        out[1] = static_cast<std::uint8_t>(group >> 8);
        out[2] = static_cast<std::uint8_t>(group);
        out += 3;
    }
    // The rest, up to the first character outside the alphabet: at most three characters
    // of an unfinished group remain, holding one byte (two characters) or two (three).
    std::uint32_t group = 0;
    int held = 0;
    for (; i < size && held < 3; ++i) {
        const std::uint8_t value = kDecode[in[i]];
        if (value & kNotInAlphabet) break;
        group = group << 6 | value;
        ++held;
    }
    if (held >= 2) {
        group <<= 6 * (4 - held);
        *out++ = static_cast<std::uint8_t>(group >> 16);
        if (held == 3) *out++ = static_cast<std::uint8_t>(group >> 8);
    }
    return static_cast<std::size_t>(out - start);
}

std::vector<std::uint8_t> base64DecodePrefix(std::string_view text) {
    std::vector<std::uint8_t> bytes(base64DecodedMaxLength(text.size()));
    bytes.resize(base64DecodePrefixInto(text, bytes.data()));
    return bytes;
}

} // namespace kora
