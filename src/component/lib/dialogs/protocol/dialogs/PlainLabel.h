#pragma once
// The rules the windows' plain-text labels share (the requester, the reader): text that
// comes from outside is shown on one line, in printable ASCII, cut in the middle when long.
#include <cstddef>
#include <string>
#include <string_view>

namespace kora::dialogs {

// Every byte outside printable ASCII becomes '?' (a line break or a control character
// among them); so does the space unless `keepSpaces`.
inline std::string printableAscii(std::string_view text, bool keepSpaces) {
    const unsigned char lowest = keepSpaces ? 0x20 : 0x21;
    std::string label;
    label.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        label.push_back(byte >= lowest && byte <= 0x7e ? c : '?');
    }
    return label;
}

inline constexpr std::string_view kLabelCut = "...";

// A label longer than `maxChars` keeps its first `head` characters and as much of its end
// as fits, with "..." between (head + "..." must fit).
inline std::string cutInTheMiddle(const std::string& label, std::size_t head, std::size_t maxChars) {
    if (label.size() <= maxChars) return label;
    const std::size_t tail = maxChars - head - kLabelCut.size();
    return label.substr(0, head) + std::string(kLabelCut) + label.substr(label.size() - tail);
}

} // namespace kora::dialogs
