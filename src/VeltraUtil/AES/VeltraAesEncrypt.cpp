// encryptVeltraAESCBC: "VeltraAESCBC" + text + NUL, PKCS#7-padded, under the value key.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "AES/ValueKey.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/SecretBuffer.h"

// Returns a malloc'd buffer that the caller releases with free, and sets *outLength only on
// success; every failure returns nullptr and leaves *outLength untouched.
unsigned char* encryptVeltraAESCBC(const char* inputText, int* outLength) {
    if (inputText == nullptr) {
        KV_LOG_NULL_PARAMETER("inputText");
        return nullptr;
    }
    if (outLength == nullptr) {
        KV_LOG_NULL_PARAMETER("outLength");
        return nullptr;
    }
    const std::optional<kora::aes::ValueKey> valueKey = kora::aes::valueKey();
    if (!valueKey) {
        logError("AES: ", "value key not initialised");
        return nullptr;
    }
    const std::size_t markerLength = std::strlen(kVeltraAesMarker);
    const std::size_t textLength = std::strlen(inputText);
    // total is at most marker + text + 17 bytes and is reported as an int, so this check keeps it
    // under INT_MAX with a margin of two blocks.
    if (textLength > static_cast<std::size_t>(INT_MAX) - markerLength - 2 * kAesBlockLength) {
        logError("AES: ", "text too long");
        return nullptr;
    }
    // marker + text + NUL, then 1..16 padding bytes that each hold the padding length:
    // 16 * (floor((n + 1) / 16) + 1) bytes for n = marker + text.
    const std::size_t framed = markerLength + textLength + 1;
    // For framed = 20, total = 32 and padding is 12; framed = 32 gives 48 and 16, a whole block of
    // padding.
    const std::size_t total = (framed / kAesBlockLength + 1) * kAesBlockLength;
    const auto padding = static_cast<unsigned char>(total - framed);
    try {
        // Every byte starts as the padding value, so only the marker, the text and the terminator
        // are written over its front.
        kora::SecretBytes plain(total, padding);
        std::memcpy(plain.data(), kVeltraAesMarker, markerLength);
        std::memcpy(plain.data() + markerLength, inputText, textLength);
        plain[framed - 1] = 0;

        auto* cipherText = static_cast<unsigned char*>(std::malloc(total));
        if (cipherText == nullptr) {
            KV_LOG_ALLOCATION_FAILURE();
            return nullptr;
        }
        if (!kora::aes::cbcTransform(kora::aes::CbcDirection::Encrypt, valueKey->key, valueKey->iv,
                                     std::span<const unsigned char>(plain.data(), total),
                                     std::span<unsigned char>(cipherText, total))) {
            // The ciphertext buffer is freed here; this function does not log the failure.
            std::free(cipherText);
            return nullptr;
        }
        *outLength = static_cast<int>(total);
        return cipherText;
    } catch (...) {
        KV_LOG_ALLOCATION_FAILURE();
        return nullptr;
    }
}
