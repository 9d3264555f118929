// The CBC core against NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (.Decrypt).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "VeltraUtil/AES.h"

namespace {

// Reads two hex characters per byte; a trailing odd character is ignored.
std::vector<unsigned char> fromHex(std::string_view hex) {
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

const auto kKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const auto kIv = fromHex("000102030405060708090a0b0c0d0e0f");
const auto kPlain = fromHex("6bc1bee22e409f96e93d7e117393172a"
                            "ae2d8a571e03ac9c9eb76fac45af8e51"
                            "30c81c46a35ce411e5fbc1191a0a52ef"
                            "f69f2445df4f9b17ad2b417be66c3710");
const auto kCipher = fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                             "9cfc4e967edb808d679f777bc6702c7d"
                             "39f23369a9d9bacfa530e26304231461"
                             "b2eb05e2c39be9fcda6c19078c6a9d1b");

// The output is as long as the input because the core adds no padding; a false return becomes an
// empty vector, which never equals the four-block vectors.
std::vector<unsigned char> transform(kora::aes::CbcDirection direction,
                                     const std::vector<unsigned char>& in) {
    std::vector<unsigned char> out(in.size());
    const bool done =
        kora::aes::cbcTransform(direction, std::span<const unsigned char, kAesKeyLength>(kKey.data(), 32),
                                std::span<const unsigned char, kAesIvLength>(kIv.data(), 16), in, out);
    return done ? out : std::vector<unsigned char>{};
}

TEST(AesCbcCore, encryptsTheNistCbcAes256Vector) {
    // The four blocks are chained, so an error in one block's feedback also changes every block
    // after it.
    EXPECT_EQ(transform(kora::aes::CbcDirection::Encrypt, kPlain), kCipher);
}

TEST(AesCbcCore, decryptsTheNistCbcAes256Vector) {
    EXPECT_EQ(transform(kora::aes::CbcDirection::Decrypt, kCipher), kPlain);
}

TEST(AesCbcCore, refusesPartialBlocks) {
    // Empty input and input one byte short of whole blocks are both refused.
    EXPECT_TRUE(transform(kora::aes::CbcDirection::Decrypt, {}).empty());
    EXPECT_TRUE(transform(kora::aes::CbcDirection::Decrypt,
                          std::vector<unsigned char>(kCipher.begin(), kCipher.end() - 1))
                    .empty());
}

} // namespace
