/*
 * Two helpers for reader names from pcscd: a test that flags a reader whose name contains a listed
 * virtual-reader mark, and a splitter for a null-separated list of names.
 */
#include "LxSCUtil/ReaderNames.h"

#include <cstring>

namespace kora::scard {

namespace {

constexpr std::string_view kVirtualReaderMarks[] = {
    "AKS VR",
    "AKS ifdh",
    "Rainbow Technologies iKeyVirtualReader",
    "Windows Hello for Business",
};

} // namespace

bool isVirtualReader(std::string_view readerName) noexcept {
    for (std::string_view mark : kVirtualReaderMarks)
        if (readerName.find(mark) != std::string_view::npos) return true;
    return false;
}

std::vector<std::string> splitMultiString(const char* text, std::size_t length) {
    std::vector<std::string> names;
    if (text == nullptr) return names;
    std::size_t at = 0;
    // Ends at length or at an empty name, so "A\0B\0\0" gives "A" and "B"; strnlen keeps an
    // unterminated last name within length.
    while (at < length && text[at] != '\0') {
        const std::size_t size = strnlen(text + at, length - at);
        names.emplace_back(text + at, size);
        at += size + 1;
    }
    return names;
}

} // namespace kora::scard
