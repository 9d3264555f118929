#pragma once
// How the record compares keys: bytes with ASCII letters folded to lower case, the
// result reduced to -1, 0 or +1. The same order sorts the table and drives every lookup.
// The comparisons are inline: every lookup and the sort run them many times.
#include <array>
#include <string_view>

namespace kora::json {

// A key that may be made of two pieces (a member name and a companion-flag suffix), so
// that companion keys are looked up without building them.
struct KeyView {
    std::string_view head;
    std::string_view tail{};

    std::size_t size() const noexcept { return head.size() + tail.size(); }
    char operator[](std::size_t i) const noexcept {
        return i < head.size() ? head[i] : tail[i - head.size()];
    }
};

inline constexpr std::array<unsigned char, 256> kFoldAscii = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned i = 0; i < 256; ++i)
        table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i + ('a' - 'A') : i);
    return table;
}();

inline unsigned char foldAscii(unsigned char c) noexcept {
    return kFoldAscii[c];
}

namespace detail {

// Compares the stored text from *stored on with the pieces of key, advancing *stored
// past what matched: -1 or +1 at the first difference (also where the stored text ends
// first), 0 when all of key matched or both texts end at a zero byte together.
inline int comparePieces(const unsigned char*& stored, const KeyView& key, bool& ended) noexcept {
    for (const std::string_view piece : {key.head, key.tail}) {
        for (const char c : piece) {
            const unsigned char a = kFoldAscii[*stored];
            const unsigned char b = kFoldAscii[static_cast<unsigned char>(c)];
            if (a != b) return a < b ? -1 : 1;
            if (a == 0) {
                ended = true;
                return 0;
            }
            ++stored;
        }
    }
    return 0;
}

inline const unsigned char* bytesOf(const char* text) noexcept {
    return reinterpret_cast<const unsigned char*>(text ? text : "");
}

} // namespace detail

// Compares a stored NUL-terminated key (nullptr counts as empty) with key.
inline int compareKeys(const char* stored, const KeyView& key) noexcept {
    const unsigned char* s = detail::bytesOf(stored);
    bool ended = false;
    const int order = detail::comparePieces(s, key, ended);
    if (order != 0 || ended) return order;
    return *s != 0 ? 1 : 0;
}

// Compares a stored key with every key that starts with prefix at once: -1 or +1 when
// they all compare so, 0 when the stored key itself starts with prefix (and the answer
// depends on the rest of the key).
inline int compareKeyWithPrefix(const char* stored, const KeyView& prefix) noexcept {
    const unsigned char* s = detail::bytesOf(stored);
    bool ended = false;
    return detail::comparePieces(s, prefix, ended);
}

inline int compareKeys(const char* a, const char* b) noexcept {
    const unsigned char* s = detail::bytesOf(a);
    const unsigned char* t = detail::bytesOf(b);
    for (;; ++s, ++t) {
        const unsigned char x = kFoldAscii[*s];
        const unsigned char y = kFoldAscii[*t];
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// Case-sensitive substring test over both pieces of the key.
bool keyContains(const KeyView& key, std::string_view needle) noexcept;

} // namespace kora::json
