// decryptVeltraAESCBC on arbitrary ciphertexts under a fixed key: never a crash, and
// exactly the documented error for each kind of input.
#include <cstdlib>
#include <cstring>

#include "FuzzSeeds.h"
#include "VeltraUtil/AES.h"
#include "VeltraUtil/HeapText.h"

namespace {

// The key and IV are fixed so that the seeds made by `encrypt` below decrypt under the same values
// the target uses.
constexpr unsigned char kKey[kAesKeyLength] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr unsigned char kIv[kAesIvLength] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                             0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Inputs above 64 KiB are skipped, which keeps the cast to int below in range.
    if (size > 1 << 16) return 0;
    const int length = static_cast<int>(size);
    const kora::HeapText text(decryptVeltraAESCBC(data, length, kKey, kIv));
    const int error = lastVeltraAesError();
    // Each input length has one allowed outcome. Empty input must fail with EmptyInput. A length
    // that is not a whole number of blocks must fail with BadLength. Otherwise the result is
    // either text with error 0 and no longer than the input, or the BadPadding error.
    if (size == 0)
        KV_FUZZ_CHECK(!text && error == kAesErrorEmptyInput);
    else if (size % kAesBlockLength != 0)
        KV_FUZZ_CHECK(!text && error == kAesErrorBadLength);
    else
        KV_FUZZ_CHECK(text ? error == 0 && std::strlen(text.get()) <= size : error == kAesErrorBadPadding);
    return 0;
}

namespace {

std::string encrypt(std::string plain) {
    // Pads with n bytes of value n, where n = 16 - size % 16. Both uses of size are taken before
    // the append. For example, 19 bytes get 13 bytes of 13 and grow to 32, and 16 bytes get a
    // whole block of 16s.
    plain.append(16 - plain.size() % 16, static_cast<char>(16 - plain.size() % 16));
    std::string cipher(plain.size(), '\0');
    if (!kora::aes::cbcTransform(
            kora::aes::CbcDirection::Encrypt, std::span(kKey), std::span(kIv),
            std::span(reinterpret_cast<const unsigned char*>(plain.data()), plain.size()),
            std::span(reinterpret_cast<unsigned char*>(cipher.data()), cipher.size())))
        std::abort();
    return cipher;
}

} // namespace

std::vector<std::string> fuzzSeedInputs() {
    using namespace std::string_literals;
    // The s suffix keeps the trailing zero byte inside each string. A plain literal, as in the
    // fourth seed, has no such byte in its content.
    return {encrypt("VeltraAESCBCsecret value\0"s), encrypt("no marker\0"s), encrypt("VeltraAESCBC\0"s),
            encrypt("no zero byte at all"), encrypt(std::string(40, 'x') + '\0')};
}
