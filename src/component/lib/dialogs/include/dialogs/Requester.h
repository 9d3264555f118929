#pragma once
// Who asks: the origin of the page whose request opens a PIN window, shown in the window
// ("Requested by https://example.org") so a person can tell a request of their own page
// from anything else. The component object sets it around each of its calls; the PIN
// prompts pass it to the dialog program, which shows it as a plain text label.
#include <string>
#include <string_view>

#include "dialogs/RequesterLabel.h"

namespace kora::dialogs {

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
