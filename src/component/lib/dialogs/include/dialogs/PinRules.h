#pragma once
// The PIN rules a login asks for with flag 0x40.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kora::dialogs {

// Length 6 to 20; only 0-9, a-z, A-Z; no six equal characters in a row; no six in a
// row each one code above the one before; not "567890" anywhere.
[[nodiscard]] bool pinFollowsRules(std::span<const std::uint8_t> pin) noexcept;

} // namespace kora::dialogs
