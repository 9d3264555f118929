#pragma once
// The process's limit of open descriptors.
#include <cstddef>

namespace kora::platform {

// Raises the soft limit of open descriptors to the hard limit; the soft limit in force
// afterwards (the old one when raising failed).
std::size_t raiseOpenFileLimit() noexcept;

} // namespace kora::platform
