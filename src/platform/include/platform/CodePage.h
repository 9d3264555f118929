#pragma once
// Code-page conversion with iconv. Code pages are Windows numbers: 950 (Traditional
// Chinese Big5, glibc's CP950), 936 (Simplified Chinese GBK, CP936), 65001 (UTF-8); 0 (the
// ANSI code page) is UTF-8 here.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kora::platform {

constexpr int kCodePageAnsi = 0;
constexpr int kCodePageBig5 = 950;
constexpr int kCodePageGbk = 936;
constexpr int kCodePageUtf8 = 65001;

// iconv name of a code page, or nothing for an unknown one.
std::optional<std::string> iconvNameOf(int codePage);

// Converts bytes from one code page to another; nothing on invalid input or an unknown
// code page.
std::optional<std::string> convertCodePage(std::string_view text, int fromCodePage, int toCodePage);

// UTF-8 <-> UTF-16 (the COM string form) and UTF-8 <-> wchar_t (UTF-32 on Linux).
// Invalid input (bad UTF-8, an unpaired surrogate, a value beyond U+10FFFF) gives nothing.
std::optional<std::u16string> utf8ToUtf16(std::string_view text);
std::optional<std::string> utf16ToUtf8(std::u16string_view text);
// UTF-16 to UTF-8 into the caller's buffer (3 bytes per UTF-16 unit always suffice), for
// secrets that must not pass through a string; the length written, or nothing on invalid
// input or a buffer too small.
std::optional<std::size_t> utf16ToUtf8(std::u16string_view text, std::span<char> out) noexcept;
// UTF-8 to UTF-16 into the caller's buffer; the units written, or nothing on invalid
// input or a buffer too small.
std::optional<std::size_t> utf8ToUtf16(std::string_view text, std::span<char16_t> out) noexcept;
// The size of the other form of valid text, to size a buffer once (for invalid text the
// conversion fails anyway).
std::size_t utf16LengthOfUtf8(std::string_view text) noexcept;
std::size_t utf8LengthOfUtf16(std::u16string_view text) noexcept;
std::optional<std::wstring> utf8ToWide(std::string_view text);
std::optional<std::string> wideToUtf8(std::wstring_view text);

} // namespace kora::platform
