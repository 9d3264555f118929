#include "Json/JsonKey.h"

#include <array>

namespace kora::json {
namespace {

constexpr std::array<unsigned char, 256> makeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return table;
}
constexpr auto kFold = makeFoldTable();

int sign(int difference) noexcept {
    return (difference > 0) - (difference < 0);
}

} // namespace

unsigned char foldAscii(unsigned char c) noexcept {
    return kFold[c];
}

int compareKeys(const char *stored, const KeyView &key) noexcept {
    const auto *s = reinterpret_cast<const unsigned char *>(stored ? stored : "");
    const std::size_t size = key.size();
    for (std::size_t i = 0;; ++i) {
        const unsigned char a = kFold[s[i]];
        const unsigned char b = i < size ? kFold[static_cast<unsigned char>(key[i])] : 0;
        if (a != b || a == 0) return sign(int{a} - int{b});
    }
}

int compareKeys(const char *a, const char *b) noexcept {
    return compareKeys(a, KeyView{b ? b : ""});
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (kFold[static_cast<unsigned char>(a[i])] != kFold[static_cast<unsigned char>(b[i])]) return false;
    return true;
}

bool keyContains(const KeyView &key, std::string_view needle) noexcept {
    const std::size_t size = key.size();
    if (needle.size() > size) return false;
    for (std::size_t at = 0; at + needle.size() <= size; ++at) {
        std::size_t i = 0;
        while (i < needle.size() && key[at + i] == needle[i])
            ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

} // namespace kora::json
