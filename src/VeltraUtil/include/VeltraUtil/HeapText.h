#pragma once
// Texts that cross function boundaries are fresh malloc'd NUL-terminated copies that the
// receiver frees with free(). Inside the code they are held by HeapText.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace kora {

struct FreeWithFree {
    void operator()(void* p) const noexcept { std::free(p); }
};
using HeapText = std::unique_ptr<char, FreeWithFree>;

// A malloc'd NUL-terminated copy of the bytes, or nullptr when memory runs out.
char* copyText(std::string_view text) noexcept;
inline char* copyText(const char* text) noexcept { return text ? copyText(std::string_view(text)) : nullptr; }

// Overwrites the bytes with zeros in a way the compiler keeps.
void secureWipe(void* data, std::size_t length) noexcept;

// Zeroes a NUL-terminated heap text and frees it.
void wipeAndFree(char* text) noexcept;

} // namespace kora
