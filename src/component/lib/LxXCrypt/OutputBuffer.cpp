// The output buffer record: allocate for the caller, or fill the caller's buffer, or
// tell the caller how much room is needed.
#include <cstdlib>
#include <cstring>
#include <limits>

#include "component/ComponentCodes.h"
#include "LxXCrypt/CryptoHandle.h"
#include "VeltraUtil/Log.h"

namespace kora::component {

int fillOutputBuffer(OutputBuffer* out, std::span<const std::uint8_t> bytes) noexcept {
    if (out == nullptr) return kBadArgument;
    if (bytes.size() >= std::numeric_limits<std::uint32_t>::max()) return kOutOfMemory;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (out->data == nullptr) {
        auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.size() + 1));
        if (data == nullptr) {
            KV_LOG_ALLOCATION_FAILURE();
            return kOutOfMemory;
        }
        if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
        data[bytes.size()] = 0;
        out->data = data;
        out->length = length;
        return kOk;
    }
    if (out->length < length) {
        out->length = length;
        return kBufferTooSmall;
    }
    if (!bytes.empty()) std::memcpy(out->data, bytes.data(), bytes.size());
    if (out->length > length) out->data[length] = 0;
    out->length = length;
    return kOk;
}

} // namespace kora::component
