/*
 * Checks a PIN against fixed rules. It tests the length first, then makes one pass that checks
 * each character and keeps two running counts: equal neighbours and neighbours one code apart. It
 * ends with a search for one forbidden sequence.
 */
#include "dialogs/PinRules.h"

#include <string_view>

namespace kora::dialogs {
namespace {

constexpr std::size_t kMinLength = 6;
constexpr std::size_t kMaxLength = 20;
constexpr std::size_t kRun = 6; // the length of a forbidden run
constexpr std::string_view kForbidden = "567890";

bool allowedCharacter(std::uint8_t c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool pinFollowsRules(std::span<const std::uint8_t> pin) noexcept {
    if (pin.size() < kMinLength || pin.size() > kMaxLength) return false;
    std::size_t equalRun = 1;
    std::size_t ascendingRun = 1;
    for (std::size_t i = 0; i < pin.size(); ++i) {
        if (!allowedCharacter(pin[i])) return false;
        if (i == 0) continue;
        equalRun = pin[i] == pin[i - 1] ? equalRun + 1 : 1;
        // E.g. "abcdef" reaches an ascending run of 6 at 'f' and fails, while "12345A" resets the
        // run to 1 at 'A' and passes.
        ascendingRun = pin[i] == pin[i - 1] + 1 ? ascendingRun + 1 : 1;
        if (equalRun >= kRun || ascendingRun >= kRun) return false;
    }
    // The run check cannot catch "567890" because '0' is not one code above '9', so that sequence
    // is searched for separately.
    const std::string_view text(reinterpret_cast<const char*>(pin.data()), pin.size());
    return text.find(kForbidden) == std::string_view::npos;
}

} // namespace kora::dialogs
