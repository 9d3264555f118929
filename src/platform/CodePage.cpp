#include "platform/CodePage.h"

#include <cerrno>
#include <cstdint>

#include <iconv.h>

namespace kora::platform {
namespace {

// ---- iconv ----

class IconvHandle {
public:
    IconvHandle(const char* toName, const char* fromName) noexcept : cd_(iconv_open(toName, fromName)) {}
    ~IconvHandle() {
        if (valid()) iconv_close(cd_);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;

    bool valid() const noexcept { return cd_ != reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1)); }
    iconv_t get() const noexcept { return cd_; }

private:
    iconv_t cd_;
};

constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// Runs one iconv step (input, or the final flush when input is null), growing the output
// as needed. False on invalid or unconvertible input.
bool convertStep(iconv_t cd, char** input, std::size_t* inputLeft, std::string& output, std::size_t& used) {
    for (;;) {
        char* out = output.data() + used;
        std::size_t outLeft = output.size() - used;
        const std::size_t result = iconv(cd, input, inputLeft, &out, &outLeft);
        used = output.size() - outLeft;
        if (result != kIconvFailed) return true;
        if (errno != E2BIG) return false; // EILSEQ: invalid or unconvertible; EINVAL: cut short
        output.resize(output.size() * 2);
    }
}

// ---- UTF-8 ----

constexpr char32_t kMaxCodePoint = 0x10FFFF;

constexpr bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes the whole text, rejecting overlong forms, surrogates, values above U+10FFFF
// and cut-off sequences. The callback receives each code point.
template <class Sink>
bool decodeUtf8(std::string_view text, Sink&& sink) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1, c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, c = lead & 0x1Fu, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, c = lead & 0x0Fu, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, c = lead & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3Fu);
        }
        if (c < minimum || c > kMaxCodePoint || isSurrogate(c)) return false;
        sink(c);
        i += length;
    }
    return true;
}

// The UTF-8 bytes of one code point, each handed to `push`.
template <class Push>
void encodeUtf8(char32_t c, Push push) {
    if (c < 0x80) {
        push(static_cast<char>(c));
    } else if (c < 0x800) {
        push(static_cast<char>(0xC0 | (c >> 6)));
        push(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        push(static_cast<char>(0xE0 | (c >> 12)));
        push(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        push(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        push(static_cast<char>(0xF0 | (c >> 18)));
        push(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        push(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        push(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendUtf8(std::string& out, char32_t c) {
    encodeUtf8(c, [&](char byte) { out += byte; });
}

// Hands each code point of the UTF-16 text to `put`; false on an unpaired surrogate.
template <class Put>
bool decodeUtf16(std::u16string_view text, Put put) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
        } else if (isSurrogate(c)) {
            return false; // a low surrogate without its high half
        }
        put(c);
    }
    return true;
}

} // namespace

std::optional<std::string> iconvNameOf(int codePage) {
    switch (codePage) {
    case kCodePageAnsi:
    case kCodePageUtf8:
        return "UTF-8";
    case kCodePageBig5:
        return "CP950";
    case kCodePageGbk:
        return "CP936";
    default:
        return std::nullopt;
    }
}

std::optional<std::string> convertCodePage(std::string_view text, int fromCodePage, int toCodePage) {
    const auto fromName = iconvNameOf(fromCodePage);
    const auto toName = iconvNameOf(toCodePage);
    if (!fromName || !toName) return std::nullopt;
    // Even UTF-8 to UTF-8 goes through iconv, which checks the input on the way.
    IconvHandle converter(toName->c_str(), fromName->c_str());
    if (!converter.valid()) return std::nullopt;

    std::string output(text.size() * 2 + 16, '\0');
    std::size_t used = 0;
    // iconv's interface is not const-correct; it only reads the input.
    char* input = const_cast<char*>(text.data());
    std::size_t inputLeft = text.size();
    if (!convertStep(converter.get(), &input, &inputLeft, output, used) ||
        !convertStep(converter.get(), nullptr, nullptr, output, used))
        return std::nullopt;
    output.resize(used);
    return output;
}

// Both directions count the result first and write into a buffer of exactly that size:
// a whole document passes through here several times, and a buffer of the longest size
// (three bytes per unit) would be written over in full only to be cut. Runs of ASCII,
// most of a document, are copied unit by unit without decoding.

std::size_t utf16LengthOfUtf8(std::string_view text) noexcept {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0) != 0x80;   // every byte but a continuation starts a character
        units += (byte & 0xF8) == 0xF0;   // a four-byte form needs a surrogate pair
    }
    return units;
}

std::optional<std::size_t> utf8ToUtf16(std::string_view text, std::span<char16_t> out) noexcept {
    std::size_t used = 0;
    std::size_t i = 0;
    bool fits = true;
    while (i < text.size()) {
        // The ASCII run up to the next other byte.
        std::size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80) ++end;
        if (end - i > out.size() - used) return std::nullopt;
        for (; i < end; ++i) out[used++] = static_cast<char16_t>(text[i]);
        if (i == text.size()) break;
        // The characters up to the next ASCII byte.
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        const bool valid = decodeUtf8(text.substr(i, end - i), [&](char32_t c) {
            const std::size_t need = c < 0x10000 ? 1 : 2;
            if (out.size() - used < need) {
                fits = false;
            } else if (need == 1) {
                out[used++] = static_cast<char16_t>(c);
            } else {
                c -= 0x10000;
                out[used++] = static_cast<char16_t>(0xD800 + (c >> 10));
                out[used++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
            }
        });
        if (!valid || !fits) return std::nullopt;
        i = end;
    }
    return used;
}

std::optional<std::u16string> utf8ToUtf16(std::string_view text) {
    std::u16string result(utf16LengthOfUtf8(text), u'\0');
    const auto used = utf8ToUtf16(text, std::span(result.data(), result.size()));
    if (!used) return std::nullopt;
    result.resize(*used);
    return result;
}

std::size_t utf8LengthOfUtf16(std::u16string_view text) noexcept {
    std::size_t bytes = 0;
    for (const char16_t unit : text) {
        // A surrogate counts two: a pair gives four bytes.
        bytes += unit < 0x80 ? 1 : unit < 0x800 || isSurrogate(unit) ? 2 : 3;
    }
    return bytes;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view text) {
    std::string result(utf8LengthOfUtf16(text), '\0');
    const auto used = utf16ToUtf8(text, std::span(result.data(), result.size()));
    if (!used) return std::nullopt;
    result.resize(*used);
    return result;
}

std::optional<std::size_t> utf16ToUtf8(std::u16string_view text, std::span<char> out) noexcept {
    std::size_t length = 0;
    std::size_t i = 0;
    bool fits = true;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && text[end] < 0x80) ++end;
        if (end - i > out.size() - length) return std::nullopt;
        for (; i < end; ++i) out[length++] = static_cast<char>(text[i]);
        if (i == text.size()) break;
        while (end < text.size() && text[end] >= 0x80) ++end;
        const bool valid = decodeUtf16(text.substr(i, end - i), [&](char32_t c) {
            encodeUtf8(c, [&](char byte) {
                if (length < out.size()) out[length++] = byte;
                else fits = false;
            });
        });
        if (!valid || !fits) return std::nullopt;
        i = end;
    }
    return length;
}

std::optional<std::wstring> utf8ToWide(std::string_view text) {
    static_assert(sizeof(wchar_t) == 4, "wchar_t holds one code point (UTF-32)");
    std::wstring result;
    result.reserve(text.size());
    if (!decodeUtf8(text, [&](char32_t c) { result += static_cast<wchar_t>(c); })) return std::nullopt;
    return result;
}

std::optional<std::string> wideToUtf8(std::wstring_view text) {
    std::string result;
    result.reserve(text.size() * 4);
    for (const wchar_t w : text) {
        if (w < 0) return std::nullopt;
        const auto c = static_cast<char32_t>(w);
        if (c > kMaxCodePoint || isSurrogate(c)) return std::nullopt;
        appendUtf8(result, c);
    }
    return result;
}

} // namespace kora::platform
