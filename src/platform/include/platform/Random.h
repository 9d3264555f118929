#pragma once
#include <cstddef>

namespace kora::platform {

// Fills the buffer from the system random source (getrandom(2)); false on failure.
[[nodiscard]] bool fillRandomBytes(void* buffer, std::size_t length) noexcept;

} // namespace kora::platform
