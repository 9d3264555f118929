#pragma once
// Who asks: the origin of the page whose request opens a PIN window, shown in the window
// ("Requested by https://example.org") so a person can tell a request of their own page
// from anything else. The component object sets it around each of its calls; the PIN
// prompts pass it to the dialog program, which shows it as a plain text label.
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

// The requester of the calling thread while a scope is open; empty without one.
[[nodiscard]] std::string_view currentRequester() noexcept;

// Sets the calling thread's requester for its lifetime (the text must outlive it, so a
// temporary is refused) and puts the one before back afterwards.
class RequesterScope {
  public:
    explicit RequesterScope(const std::string& origin) noexcept;
    explicit RequesterScope(std::string&&) = delete;
    ~RequesterScope();
    RequesterScope(const RequesterScope&) = delete;
    RequesterScope& operator=(const RequesterScope&) = delete;

  private:
    std::string_view previous_;
};

} // namespace kora::dialogs
