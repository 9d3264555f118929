#pragma once
// The service's value key and IV, drawn once per start and kept only in memory.
#include <optional>
#include <span>

#include "VeltraUtil/AES.h"

namespace kora::aes {

struct ValueKey {
    std::span<const unsigned char, kAesKeyLength> key;
    std::span<const unsigned char, kAesIvLength> iv;
};

// Nothing until initVeltraValueKey has succeeded.
std::optional<ValueKey> valueKey() noexcept;

} // namespace kora::aes
