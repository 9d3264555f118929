#pragma once
// The requester as the PIN windows show it: the component makes the label, and the
// dialog program applies the rule again to what it is given ("--origin"), so the window
// never shows more than the rule lets through.
#include <cstddef>
#include <string>
#include <string_view>

#include "dialogs/PlainLabel.h"

namespace kora::dialogs {

// The longest label, in characters.
inline constexpr std::size_t kMaxRequesterChars = 64;

// The origin as a one-line plain-text label: printable ASCII only (any other byte, a line
// break or a control character among them, becomes '?'; browsers send origins in ASCII),
// and a longer origin keeps its scheme and its end (the end of a host name says whose
// it is) with "..." between. Applying it twice changes nothing.
inline std::string requesterLabel(std::string_view origin) {
    const std::string label = printableAscii(origin, false);
    const auto scheme = label.find("://");
    const std::size_t head = scheme != std::string::npos && scheme + 3 + kLabelCut.size() + 8 <= kMaxRequesterChars
                                 ? scheme + 3
                                 : 0;
    return cutInTheMiddle(label, head, kMaxRequesterChars);
}

} // namespace kora::dialogs
