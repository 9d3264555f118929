/*
 * Heap C-text helpers: copyText returns a malloc'd NUL-terminated copy, or null when allocation
 * fails. wipeAndFree zeroes the text with explicit_bzero before free, and the compiler may not
 * drop that wipe.
 */
#include "VeltraUtil/HeapText.h"

#include <cstring>

namespace kora {

char* copyText(std::string_view text) noexcept {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy == nullptr) return nullptr;
    if (!text.empty()) std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

void secureWipe(void* data, std::size_t length) noexcept {
    if (data != nullptr && length > 0) explicit_bzero(data, length);
}

void wipeAndFree(char* text) noexcept {
    if (text == nullptr) return;
    secureWipe(text, std::strlen(text));
    std::free(text);
}

} // namespace kora
