#pragma once
// Draws from the system random source (getrandom): key positions and verification codes
// must not be predictable, so no generator seeded with the time.
#include <cstdint>
#include <vector>

namespace kora::dialog {

// A uniform number in [0, bound); bound > 0. Ends the program when the system source
// fails (no window may show a predictable keypad).
[[nodiscard]] std::uint32_t randomBelow(std::uint32_t bound);
// The numbers 0 .. count-1 in a uniformly drawn order.
[[nodiscard]] std::vector<int> randomPermutation(int count);

} // namespace kora::dialog
