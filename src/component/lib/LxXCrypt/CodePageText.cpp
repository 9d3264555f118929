// COM text to bytes in a code page and back, over the platform's iconv conversions.
#include <strings.h>

#include "LxXCrypt/TextEncoding.h"
#include "platform/CodePage.h"

namespace kora::component {
namespace {

// U+FFFD is appended for each byte or character that cannot be decoded.
constexpr char16_t kReplacement = u'\uFFFD';

// A value above U+FFFF becomes a surrogate pair. For U+1F600, subtracting 0x10000 gives 0xF600;
// the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 = 0xDE00.
void appendCodePoint(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Length of the well-formed UTF-8 sequence at the start of bytes with its value, or 0.
std::size_t utf8Sequence(std::string_view bytes, char32_t& value) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // bytes must not be empty, because the first byte is read without a size check.
    const unsigned char lead = byte(0);
    std::size_t length;
    char32_t minimum;
    if (lead < 0x80) {
        value = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, value = lead & 0x07u;
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        value = value << 6 | (byte(i) & 0x3Fu);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogate code points. For example, E0 80
    // 80 decodes to 0, which is below the 3-byte minimum of 0x800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

std::u16string utf8ToUtf16Replacing(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t value = 0;
        const std::size_t length = utf8Sequence(bytes, value);
        if (length == 0) {
            out.push_back(kReplacement);
            bytes.remove_prefix(1);
        } else {
            appendCodePoint(out, value);
            bytes.remove_prefix(length);
        }
    }
    return out;
}

// A double-byte code page read one character (one or two bytes) at a time; only used
// when the text as a whole does not convert.
std::u16string doubleByteToUtf16Replacing(std::string_view bytes, int codePage) {
    std::u16string out;
    while (!bytes.empty()) {
        std::size_t used = 0;
        // Tries the first byte alone, then the first two, and takes the first length that converts
        // to non-empty text. If neither does, one U+FFFD replaces a single byte.
        for (std::size_t length = 1; length <= 2 && length <= bytes.size() && used == 0; ++length) {
            if (const auto utf8 =
                    platform::convertCodePage(bytes.substr(0, length), codePage, kCodePageUtf8)) {
                if (const auto text = platform::utf8ToUtf16(*utf8); text && !text->empty()) {
                    out += *text;
                    used = length;
                }
            }
        }
        if (used == 0) {
            out.push_back(kReplacement);
            used = 1;
        }
        bytes.remove_prefix(used);
    }
    return out;
}

// The ANSI code page, and any code page the platform has no iconv name for, are handled as UTF-8,
// so no iconv conversion is attempted for them.
bool isUtf8(int codePage) {
    return codePage == kCodePageUtf8 || codePage == platform::kCodePageAnsi ||
           !platform::iconvNameOf(codePage);
}

} // namespace

// Only names starting with "MS950", in any letter case, select Big5; null or any other name
// selects UTF-8.
int codePageFromName(const char* name) {
    if (name != nullptr && strncasecmp(name, "MS950", 5) == 0) return kCodePageBig5;
    return kCodePageUtf8;
}

// Empty input, a failed UTF-16 decode, a failed conversion and a conversion that yields no bytes
// all give nullopt, so a caller never receives an empty string.
std::optional<std::string> stringToBytes(int codePage, std::u16string_view text) {
    if (text.empty()) return std::nullopt;
    auto utf8 = platform::utf16ToUtf8(text);
    if (!utf8) return std::nullopt;
    if (!isUtf8(codePage)) utf8 = platform::convertCodePage(*utf8, kCodePageUtf8, codePage);
    if (!utf8 || utf8->empty()) return std::nullopt;
    return utf8;
}

// length counts char16_t units; a null pointer gives nullopt whatever the length.
std::optional<std::string> stringToBytes(int codePage, const char16_t* text, std::size_t length) {
    if (text == nullptr) return std::nullopt;
    return stringToBytes(codePage, std::u16string_view(text, length));
}

// Never fails for non-empty input. The whole text is converted first, and if that fails the
// per-character fallback puts U+FFFD in place of the bad parts.
std::u16string bytesToString(int codePage, std::string_view bytes) {
    if (bytes.empty()) return {};
    if (isUtf8(codePage)) {
        if (auto text = platform::utf8ToUtf16(bytes)) return std::move(*text);
        return utf8ToUtf16Replacing(bytes);
    }
    if (const auto utf8 = platform::convertCodePage(bytes, codePage, kCodePageUtf8)) {
        if (auto text = platform::utf8ToUtf16(*utf8)) return std::move(*text);
    }
    return doubleByteToUtf16Replacing(bytes, codePage);
}

} // namespace kora::component
