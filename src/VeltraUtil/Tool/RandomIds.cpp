// Random bytes and the random instance identifier.
#include <array>
#include <cstdint>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"
#include "platform/Random.h"

namespace {

constexpr std::string_view kIdAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t kIdLength = 8;
constexpr std::string_view kIdSuffix = "_SID";

} // namespace

bool fillRandom(void* buffer, std::size_t length) {
    if (buffer == nullptr) {
        KV_LOG_NULL_PARAMETER("buffer");
        return false;
    }
    return kora::platform::fillRandomBytes(buffer, length);
}

// Builds eight random characters plus "_SID", such as "K3Z09QAB_SID", or returns an empty text
// when the random source fails.
std::string makeInstanceId() {
    std::array<std::uint8_t, kIdLength> bytes{};
    if (!fillRandom(bytes.data(), bytes.size())) {
        logError("makeInstanceId: ", "Fail");
        return {};
    }
    std::string id;
    id.reserve(kIdLength + kIdSuffix.size());
    // Each byte picks one of 36 characters by remainder, so byte 40 gives '4'. Because 256 % 36 =
    // 4, the characters '0' to '3' come up slightly more often.
    for (const std::uint8_t byte : bytes) id += kIdAlphabet[byte % kIdAlphabet.size()];
    id += kIdSuffix;
    return id;
}
