#pragma once
// The requester as the PIN windows show it: the component makes the label, and the
// dialog program applies the rule again to what it is given ("--origin"), so the window
// never shows more than the rule lets through.
#include <cstddef>
#include <string>
#include <string_view>

namespace kora::dialogs {

// The longest label, in characters.
inline constexpr std::size_t kMaxRequesterChars = 64;

// The origin as a one-line plain-text label: printable ASCII only (any other byte, a line
// break or a control character among them, becomes '?'; browsers send origins in ASCII),
// and a longer origin keeps its scheme and its end (the end of a host name says whose
// it is) with "..." between. Applying it twice changes nothing.
inline std::string requesterLabel(std::string_view origin) {
    std::string label;
    label.reserve(origin.size());
    for (const char c : origin) {
        const auto byte = static_cast<unsigned char>(c);
        label.push_back(byte >= 0x21 && byte <= 0x7e ? c : '?');
    }
    if (label.size() <= kMaxRequesterChars) return label;
    constexpr std::string_view kCut = "...";
    const auto scheme = label.find("://");
    const std::size_t head = scheme != std::string::npos && scheme + 3 + kCut.size() + 8 <= kMaxRequesterChars
                                 ? scheme + 3
                                 : 0;
    const std::size_t tail = kMaxRequesterChars - head - kCut.size();
    return label.substr(0, head) + std::string(kCut) + label.substr(label.size() - tail);
}

} // namespace kora::dialogs
