#pragma once
// Reader names: which readers are virtual, and pcsc-lite's multi-string lists.
#include <string>
#include <string_view>
#include <vector>

namespace kora::scard {

// Virtual readers offered by token software: the re-plug watch does not count them (the
// presence probe asks them like any reader).
[[nodiscard]] bool isVirtualReader(std::string_view readerName) noexcept;

// The names of a PC/SC multi-string ("a\0b\0\0"), at most `length` characters read.
[[nodiscard]] std::vector<std::string> splitMultiString(const char* text, std::size_t length);

} // namespace kora::scard
