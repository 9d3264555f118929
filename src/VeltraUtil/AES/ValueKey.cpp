#include "AES/ValueKey.h"

#include <array>
#include <atomic>

#include "VeltraUtil/Log.h"
#include "platform/Random.h"

namespace kora::aes {
namespace {

constexpr std::size_t kValueIvDrawLength = 32; // drawn in full; the first 16 bytes are the IV

std::array<unsigned char, kAesKeyLength> valueKeyBytes;
std::array<unsigned char, kValueIvDrawLength> valueIvBytes;
std::atomic<bool> valueKeyReady{false};

} // namespace

std::optional<ValueKey> valueKey() noexcept {
    if (!valueKeyReady.load(std::memory_order_acquire)) return std::nullopt;
    return ValueKey{std::span<const unsigned char, kAesKeyLength>(valueKeyBytes),
                    std::span<const unsigned char, kAesIvLength>(valueIvBytes.data(), kAesIvLength)};
}

} // namespace kora::aes

// Written once at start-up, before any value is encrypted, and only read afterwards.
bool initVeltraValueKey() {
    using namespace kora::aes;
    if (!kora::platform::fillRandomBytes(valueKeyBytes.data(), valueKeyBytes.size()) ||
        !kora::platform::fillRandomBytes(valueIvBytes.data(), valueIvBytes.size())) {
        logError("AES: ", "no random bytes for the value key");
        return false;
    }
    valueKeyReady.store(true, std::memory_order_release);
    return true;
}
