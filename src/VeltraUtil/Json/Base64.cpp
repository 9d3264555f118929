// Base64 with the RFC 4648 alphabet: encoding with '=' padding, and prefix decoding that
// stops at the first character outside the alphabet.
#include "VeltraUtil/Base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kora {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0x80;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kNotInAlphabet;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecode = makeDecodeTable();

// Two characters for each 12-bit half of a 3-byte group.
constexpr std::array<char, 2 * 4096> makePairTable() {
    std::array<char, 2 * 4096> table{};
    for (std::size_t i = 0; i < 4096; ++i) {
        table[2 * i] = kAlphabet[i >> 6];
        table[2 * i + 1] = kAlphabet[i & 63];
    }
    return table;
}
constexpr auto kPairs = makePairTable();

// The four characters of a group each looked up in a table that already holds their bits
// where they land in the three output bytes (byte 0 in the low 8 bits); a character
// outside the alphabet sets bit 24 instead.
constexpr std::uint32_t kBadGroup = 0x01000000;
constexpr std::array<std::array<std::uint32_t, 256>, 4> makeGroupTables() {
    std::array<std::array<std::uint32_t, 256>, 4> tables{};
    for (std::size_t c = 0; c < 256; ++c) {
        const std::uint32_t v = kDecode[c];
        if (v & kNotInAlphabet) {
            for (auto& table : tables)
                table[c] = kBadGroup;
            continue;
        }
        tables[0][c] = v << 2;
        tables[1][c] = v >> 4 | (v & 15) << 12;
        tables[2][c] = (v >> 2) << 8 | (v & 3) << 22;
        tables[3][c] = v << 16;
    }
    return tables;
}
constexpr auto kGroup = makeGroupTables();

} // namespace

void base64EncodeInto(std::span<const std::uint8_t> bytes, char* out) noexcept {
    const std::uint8_t* in = bytes.data();
    std::size_t left = bytes.size();
    // Two groups at a time from one 8-byte load (of which 6 bytes are used).
    while (left >= 8) {
        std::uint64_t word;
        std::memcpy(&word, in, sizeof word);
        word = __builtin_bswap64(word); // the first byte in the top bits
        const auto first = static_cast<std::uint32_t>(word >> 40);
        const auto second = static_cast<std::uint32_t>(word >> 16) & 0xFFFFFF;
        char chars[8];
        std::memcpy(chars, &kPairs[2 * (first >> 12)], 2);
        std::memcpy(chars + 2, &kPairs[2 * (first & 0xFFF)], 2);
        std::memcpy(chars + 4, &kPairs[2 * (second >> 12)], 2);
        std::memcpy(chars + 6, &kPairs[2 * (second & 0xFFF)], 2);
        std::memcpy(out, chars, sizeof chars);
        in += 6;
        out += 8;
        left -= 6;
    }
    while (left >= 3) {
        const std::uint32_t group = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(out, &kPairs[2 * (group >> 12)], 2);
        std::memcpy(out + 2, &kPairs[2 * (group & 0xFFF)], 2);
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

std::size_t base64DecodePrefixInto(std::string_view text, std::uint8_t* out) noexcept {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::uint8_t* const start = out;
    std::size_t i = 0;
    // Whole groups of four alphabet characters.
    for (; i + 4 <= size; i += 4) {
        const std::uint32_t group =
            kGroup[0][in[i]] | kGroup[1][in[i + 1]] | kGroup[2][in[i + 2]] | kGroup[3][in[i + 3]];
        if (group & kBadGroup) break;
        out[0] = static_cast<std::uint8_t>(group);
        out[1] = static_cast<std::uint8_t>(group >> 8);
        out[2] = static_cast<std::uint8_t>(group >> 16);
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

// "%2B" -> "+", then "%2F" -> "/", then "%3D" -> "=". One pass gives the same text as the
// three replacements in turn: the patterns begin with their only '%', and none of the
// replacements is a pattern character.
std::size_t unescapeBase64Percent(std::string_view text, char* out) noexcept {
    char* write = out;
    const char* in = text.data();
    const char* const end = in + text.size();
    while (in < end) {
        const auto* percent =
            static_cast<const char*>(std::memchr(in, '%', static_cast<std::size_t>(end - in)));
        if (percent == nullptr) percent = end;
        std::memcpy(write, in, static_cast<std::size_t>(percent - in));
        write += percent - in;
        in = percent;
        if (in == end) break;
        const std::string_view code(in, std::min<std::size_t>(3, static_cast<std::size_t>(end - in)));
        const char replacement = code == "%2B" ? '+' : code == "%2F" ? '/' : code == "%3D" ? '=' : '\0';
        if (replacement != '\0') {
            *write++ = replacement;
            in += 3;
        } else {
            *write++ = *in++;
        }
    }
    return static_cast<std::size_t>(write - out);
}

} // namespace kora
