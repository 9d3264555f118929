// The component's base64 decoder: optional PEM armour, CR and LF skipped, a blank read as
// '+', the first '=' ends the data. It reads only the given text, and its lengths are
// counts of that text, so no input size can overflow them.
#include <array>

#include "component/ComponentCodes.h"
#include "LxXCrypt/TextEncoding.h"

namespace kora::component {
namespace {

constexpr std::size_t kMaxLabelLength = 110;
constexpr std::uint8_t kSkip = 0xFD; // CR, LF
constexpr std::uint8_t kBad = 0xFF;

constexpr std::array<std::uint8_t, 256> makeTable() {
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::array<std::uint8_t, 256> table{};
    table.fill(kBad);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    table[' '] = 62; // a blank stands for a '+' that a URL turned into a space
    table['\r'] = kSkip;
    table['\n'] = kSkip;
    return table;
}
constexpr auto kTable = makeTable();

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

enum class Armour { none, body, malformed };

// The body of the first label whose begin line starts the text.
Armour armouredBody(std::string_view text, std::string_view labels, std::string_view& body) {
    while (!labels.empty()) {
        const std::size_t separator = labels.find(';');
        const std::string_view label = labels.substr(0, separator);
        labels = separator == std::string_view::npos ? std::string_view() : labels.substr(separator + 1);
        if (label.empty() || label.size() > kMaxLabelLength) continue;

        const std::string begin = "-----BEGIN " + std::string(label) + "-----";
        if (!text.starts_with(begin)) continue;
        const std::string_view rest = text.substr(begin.size());
        if (!rest.empty() && rest.front() != '\r' && rest.front() != '\n') continue; // a longer label
        const std::size_t end = rest.find("-----END " + std::string(label) + "-----");
        if (end == std::string_view::npos) return Armour::malformed;
        body = trimmed(rest.substr(0, end));
        return body.empty() ? Armour::malformed : Armour::body;
    }
    return Armour::none;
}

} // namespace

int base64DecodeArmoured(std::string_view text, std::string_view labels, Bytes& out) {
    if (const std::size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
    text = trimmed(text);
    if (text.empty()) return kBadArgument;
    if (!labels.empty() && text.front() == '-') {
        std::string_view body;
        switch (armouredBody(text, labels, body)) {
        case Armour::body:
            text = body;
            break;
        case Armour::malformed:
            return kBadEncoding;
        case Armour::none:
            break;
        }
    }

    std::size_t counted = 0;
    for (const char c : text)
        if (c != '\r' && c != '\n') ++counted;
    if (counted % 4 != 0) return kBadBase64;

    Bytes bytes;
    bytes.reserve(counted / 4 * 3);
    std::uint32_t group = 0;
    std::size_t inGroup = 0;
    bool padded = false;
    for (const char c : text) {
        if (c == '=') {
            padded = true;
            break;
        }
        const std::uint8_t value = kTable[static_cast<unsigned char>(c)];
        if (value == kSkip) continue;
        if (value == kBad) return kBadBase64;
        group = group << 6 | value;
        if (++inGroup == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            inGroup = 0;
        }
    }
    if (padded ? inGroup < 2 : inGroup != 0) return kBadBase64;
    if (inGroup >= 2) { // the bits of the last 2 or 3 characters
        group <<= 6 * (4 - inGroup);
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (inGroup == 3) bytes.push_back(static_cast<std::uint8_t>(group >> 8));
    }
    out = std::move(bytes);
    return kOk;
}

} // namespace kora::component
