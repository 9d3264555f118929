// decryptVeltraAESCBC: whole CBC blocks, the PKCS#7 padding checked here, the text read up
// to its first zero byte and the "VeltraAESCBC" marker removed when present.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AES/ValueKey.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "platform/Random.h"

namespace {

thread_local int lastAesError = 0;

// The decrypted buffer: zeroed before it is freed on every path that does not hand it out.
struct WipedBuffer {
    std::size_t length = 0;
    void operator()(unsigned char* buffer) const noexcept {
        kora::secureWipe(buffer, length);
        std::free(buffer);
    }
};
using PlainBuffer = std::unique_ptr<unsigned char, WipedBuffer>;

char* fail(int code) noexcept {
    lastAesError = code;
    KV_LOG_ERROR_CODE(code);
    return nullptr;
}

// PKCS#7: the last byte p is 1..16 and the last p bytes all hold p. A 0 cannot come from
// a valid encryptor and is refused too.
bool paddingIsValid(const unsigned char* plain, std::size_t length) noexcept {
    const unsigned char padding = plain[length - 1];
    if (padding == 0 || padding > kAesBlockLength) return false;
    for (std::size_t i = length - padding; i < length; ++i)
        if (plain[i] != padding) return false;
    return true;
}

} // namespace

int lastVeltraAesError() noexcept {
    return lastAesError;
}

char* decryptVeltraAESCBC(const unsigned char* inputText, int length, const unsigned char* inputKey,
                          const unsigned char* inputIV) {
    const char* missing = inputText == nullptr  ? "inputText"
                          : inputKey == nullptr ? "inputKey"
                          : inputIV == nullptr  ? "inputIV"
                                                : nullptr;
    if (missing != nullptr) {
        KV_LOG_NULL_PARAMETER(missing);
        lastAesError = kora::result::kFail;
        return nullptr;
    }
    if (length <= 0) return fail(kAesErrorEmptyInput);
    if (length % kAesBlockLength != 0) {
        std::printf("p->Buse: %d\n", length % kAesBlockLength);
        std::printf("bufsize: %d\n", kAesBlockLength);
        return fail(kAesErrorBadLength);
    }

    const auto size = static_cast<std::size_t>(length);
    // One byte longer than the ciphertext and zero-filled, so the text always ends.
    PlainBuffer plain(static_cast<unsigned char*>(std::calloc(size + 1, 1)), WipedBuffer{size + 1});
    if (!plain) {
        KV_LOG_ALLOCATION_FAILURE();
        lastAesError = kora::result::kFail;
        return nullptr;
    }
    if (!kora::aes::cbcTransform(kora::aes::CbcDirection::Decrypt,
                                 std::span<const unsigned char, kAesKeyLength>(inputKey, kAesKeyLength),
                                 std::span<const unsigned char, kAesIvLength>(inputIV, kAesIvLength),
                                 std::span<const unsigned char>(inputText, size),
                                 std::span<unsigned char>(plain.get(), size))) {
        lastAesError = kora::result::kFail;
        return nullptr;
    }
    if (!paddingIsValid(plain.get(), size)) return fail(kAesErrorBadPadding);

    // The padding stays in the buffer; the text ends at its first zero byte.
    auto* text = reinterpret_cast<char*>(plain.get());
    const std::size_t markerLength = std::strlen(kVeltraAesMarker);
    lastAesError = 0;
    if (std::strncmp(text, kVeltraAesMarker, markerLength) != 0)
        return reinterpret_cast<char*>(plain.release());

    logNormal("AES: ", "Remove prefix");
    char* result = kora::copyText(text + markerLength);
    if (result == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        lastAesError = kora::result::kFail;
    }
    // Random bytes over the plaintext before it goes back to the heap; without a random
    // source the owner zeroes it instead.
    if (kora::platform::fillRandomBytes(plain.get(), size + 1)) std::free(plain.release());
    return result;
}

char* decryptVeltraValueAESCBC(const unsigned char* inputText, int length) {
    const std::optional<kora::aes::ValueKey> valueKey = kora::aes::valueKey();
    if (!valueKey) {
        logError("AES: ", "value key not initialised");
        lastAesError = kora::result::kFail;
        return nullptr;
    }
    return decryptVeltraAESCBC(inputText, length, valueKey->key.data(), valueKey->iv.data());
}
