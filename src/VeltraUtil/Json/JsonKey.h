#pragma once
// How the record compares keys: bytes with ASCII letters folded to lower case, the
// result reduced to -1, 0 or +1. The same order sorts the table and drives every lookup.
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

unsigned char foldAscii(unsigned char c) noexcept;

// Compares a stored NUL-terminated key (nullptr counts as empty) with key.
int compareKeys(const char *stored, const KeyView &key) noexcept;
int compareKeys(const char *a, const char *b) noexcept;

bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept;

// Case-sensitive substring test over both pieces of the key.
bool keyContains(const KeyView &key, std::string_view needle) noexcept;

} // namespace kora::json
