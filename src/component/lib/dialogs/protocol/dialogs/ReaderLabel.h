#pragma once
// The card reader's name as the reader-keypad window shows it. The name comes from the
// reader's driver, not from us: the component makes the label, and the dialog program
// applies the rule again to what it is given ("--reader").
#include <cstddef>
#include <string>
#include <string_view>

#include "dialogs/PlainLabel.h"

namespace kora::dialogs {

// The longest label, in characters.
inline constexpr std::size_t kMaxReaderChars = 64;

// The name as a one-line plain-text label: printable ASCII and the space only (any other
// byte becomes '?'), and a longer name keeps its start (the maker and model) and its end
// (the slot numbers that tell two like readers apart) with "..." between. Applying it
// twice changes nothing.
inline std::string readerLabel(std::string_view name) {
    constexpr std::size_t kTail = 16;
    return cutInTheMiddle(printableAscii(name, true), kMaxReaderChars - kLabelCut.size() - kTail, kMaxReaderChars);
}

} // namespace kora::dialogs
